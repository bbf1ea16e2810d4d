// The framework's document and reference objects.
#pragma once

#include <memory>
#include <string>

#include "outside/clientfw/ClientObject.h"
#include "outside/clientfw/DataStore.h"

class TStdListForm;

// A document object: its window is a TStdDocumentForm, whose document the
// document interface gives (DocumentXML, DocumentID).
class CLIENTFW_API TStdDocument : public TClientObject {
 public:
  TStdDocument();

 protected:
  ~TStdDocument() override;
  std::string GetDocumentXML() override;
  int64_t GetDocumentID() override;
};

// A reference object: a list window chosen from (see StdListForm.h) over
// the reference's data store.
class CLIENTFW_API TStdReferenceObject : public TClientObject {
 public:
  TStdReferenceObject();

  // The store the list window shows; when none is set the window uses a
  // store of the provider named like the reference.
  std::shared_ptr<TNDataStore> DataStore() const { return FDataStore; }
  void SetDataStore(std::shared_ptr<TNDataStore> AStore) { FDataStore = std::move(AStore); }

 protected:
  ~TStdReferenceObject() override;
  // Makes the list window (CreateListForm) and attaches it.
  void InternalInit() override;
  // A new list window, initialised as a reference: the base makes a
  // TStdListForm over DataStore with the object name as editor name.
  virtual std::unique_ptr<TStdListForm> CreateListForm();
  // The chosen records' values, from the list window.
  std::string GetFieldValues(const std::string& AFieldName) override;

 private:
  std::shared_ptr<TNDataStore> FDataStore;
};
