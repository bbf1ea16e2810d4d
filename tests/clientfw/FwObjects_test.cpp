// Client objects and windows of the framework without a server: modal runs
// and closing, events between objects, accepting a document, late binding
// and error texts.
#include <gtest/gtest.h>

#include <deque>

#include "outside/clientfw/ClientObject.h"
#include "outside/clientfw/FwHost.h"
#include "outside/clientfw/StdDocumentForm.h"
#include "outside/clientfw/StdObjects.h"

using namespace platform;
using deskhost::IClientObject;

namespace {

// Views without a screen whose modal runs do what a test queued.
class TScriptedViews : public IFormViewFactory {
 public:
  // The view keeps its counts in the factory, where a test can read them after the run. It holds
  // plain references, so factory and form must outlive it.
  class TView : public IFormView {
   public:
    TView(TScriptedViews& AOwner, TStdForm& AForm) : FOwner(AOwner), FForm(AForm) {}
    void Show() override { ++FOwner.Shows; }
    // There is no message loop: one queued step plays the user, then the run returns. With an
    // empty queue it returns at once, like a window closed without a result.
    void ShowModal() override {
      FEnded = false;
      if (!FOwner.Steps.empty()) {
        auto step = std::move(FOwner.Steps.front());
        // The step leaves the queue before it runs, so a modal run started inside it would take
        // the next step and not repeat this one.
        FOwner.Steps.pop_front();
        step(FForm);
      }
      // Read after the step but before control returns to the form, which catches the state a
      // window has while its modal run is ending.
      FOwner.VisibleAtEnd = FForm.Visible();
    }
    void EndModal() override {
      FEnded = true;
      ++FOwner.EndModals;
    }
    void Hide() override { ++FOwner.Hides; }
    void Refresh() override {}

   private:
    TScriptedViews& FOwner;
    TStdForm& FForm;
    bool FEnded = false;
  };
  std::unique_ptr<IFormView> CreateView(TStdForm& AForm) override {
    return std::make_unique<TView>(*this, AForm);
  }
  // Steps are used up in order, one for each modal run, so a test queues them before it calls
  // ShowModal.
  std::deque<std::function<void(TStdForm&)>> Steps;
  int Shows = 0, Hides = 0, EndModals = 0;
  bool VisibleAtEnd = false;
};

// Puts the framework's process-wide settings back.
class FwObjectsTest : public ::testing::Test {
 protected:
  FwObjectsTest() : Views(std::make_shared<TScriptedViews>()) { SetFormViewFactory(Views); }
  ~FwObjectsTest() override {
    // Releases still waiting are run while the factory is in place, so objects of one test do not
    // live on into the next. The Views member goes after this body, so views destroyed here still
    // have their owner.
    ProcessPostedCalls();
    SetFormViewFactory(nullptr);
  }
  std::shared_ptr<TScriptedViews> Views;
};

TEST_F(FwObjectsTest, AModalRunEndsWithItsResultAndClosingGivesCancel) {
  TStdForm form;
  int closed = 0;
  form.OnClosed = [&] { ++closed; };
  // The result set during the run is what ShowModal returns.
  Views->Steps.push_back([](TStdForm& AForm) { AForm.SetModalResult(mrOk); });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_FALSE(form.Visible());

  // Closing a modal window gives Cancel but leaves it visible until the run ends.
  Views->Steps.push_back([](TStdForm& AForm) {
    // Close only sets Cancel here, so a result set after it in the same run wins and ShowModal
    // returns mrOk.
    AForm.Close();
    EXPECT_TRUE(AForm.Visible());
    EXPECT_EQ(AForm.ModalResult(), mrCancel);
    AForm.SetModalResult(mrOk);
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_TRUE(Views->VisibleAtEnd);

  Views->Steps.push_back([](TStdForm&) {});  // the user closed it without a result
  // The mrOk of the run before must not remain: a run starts without a result and gives Cancel if
  // none is set.
  EXPECT_EQ(form.ShowModal(), mrCancel);
  // Three runs, three calls: the second run called Close as well as setting a result, yet it
  // reported its closing once.
  EXPECT_EQ(closed, 3);

  form.Show();
  EXPECT_TRUE(form.Visible());
  // Outside a modal run Close hides the window at once and reports it.
  form.Close();
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(closed, 4);
  // A form made after the factory is removed has no view, so its modal run cannot wait for anybody
  // and must return by itself.
  SetFormViewFactory(nullptr);
  TStdForm headless;
  EXPECT_EQ(headless.ShowModal(), mrCancel) << "no view: nobody to say OK";
}

// A document whose window the test builds: OKActionExecute as given.
class TTestDocumentForm : public TStdDocumentForm {
 public:
  std::function<void(TTestDocumentForm&)> OnOK;
  // OnOK must be set before OK is executed, as calling an empty std::function throws.
  void OKActionExecute() override { OnOK(*this); }
  // A fixed attribute makes the document's text predictable: <TESTDOC VALUE="7"/>.
  void FormToXML(TXMLElement& ADoc) override { ADoc.SetAttribute("VALUE", "7"); }
};

class TTestDocument : public TStdDocument {
 public:
  // Copied into the form during Init, so it has to be set before that; a later change does not
  // reach the window.
  std::function<void(TTestDocumentForm&)> OnOK;

 protected:
  // Runs as part of Init. The form is set up while this method still owns it, then handed over to
  // the object. The name given to its Init becomes the root element of the document's text.
  void InternalInit() override {
    auto form = std::make_unique<TTestDocumentForm>();
    form->OnOK = OnOK;
    form->Init("TESTDOC", this);
    set_Form(std::move(form));
  }
};

// A sink that records events.
class TRecordingObject : public TClientObject {
 public:
  std::vector<std::string> Events;
  // The answer given for an event: whether this object claims to have processed it.
  bool Process = false;

 protected:
  void DoNotifyEvent(IClientObject* Sender, int32_t EventCode, const VARIANT& Data,
                     bool& Processed) override {
    // The sender is asked whether it is a document. If it is not, the text stays empty and the
    // entry is the event code with a blank after it.
    TComPtr<deskhost::IClientDocument> document =
        TComPtr<IClientObject>(Sender).Query<deskhost::IClientDocument>();
    TBstr xml;
    if (document) document->Get_DocumentXML(xml.Out());
    Events.push_back(std::to_string(EventCode) + " " + xml.Utf8());
    Processed = Process;
  }
};

TEST_F(FwObjectsTest, AnAcceptedDocumentTellsItsSinksAndHandlersWithItsText) {
  // Event tells whether accepting must be announced. It is when OK leaves the window closed or the
  // modal run ends with mrOk; a window still open, an error or a Cancel announces nothing.
  struct Case {
    const char* Name;
    bool Modal;
    std::function<void(TTestDocumentForm&)> OnOK;
    bool Event;
  } cases[] = {
      {"closed", false, [](TTestDocumentForm& F) { F.Close(); }, true},
      {"kept open", false, [](TTestDocumentForm&) {}, false},
      {"failed", false, [](TTestDocumentForm&) { throw EClientError("no"); }, false},
      {"modal OK", true, [](TTestDocumentForm& F) { F.SetModalResult(mrOk); }, true},
      {"modal Close then OK", true,
       [](TTestDocumentForm& F) {
         F.Close();
         // Close leaves a modal window visible, so this branch is taken and mrOk replaces the
         // Cancel. Outside a modal run the window would be hidden already and the line would do
         // nothing.
         if (F.Visible()) F.SetModalResult(mrOk);
       },
       true},
      {"modal Close", true, [](TTestDocumentForm& F) { F.Close(); }, false},
  };
  for (const Case& c : cases) {
    // The plain pointer reaches the C++ members that the interface does not have. Attach takes
    // over the first reference, so the pointer is good as long as the object is held.
    auto* document = new TTestDocument();
    document->OnOK = c.OnOK;
    TComPtr<IClientObject> object = TComPtr<IClientObject>::Attach(document);
    TBstr name("DocEdit");
    ASSERT_EQ(object->Init(nullptr, nullptr, name.Get(), name.Get(), nullptr), S_OK);
    auto* sink = new TRecordingObject();
    auto* handler = new TRecordingObject();
    // The handler claims the event and the sink does not; both must still receive it.
    handler->Process = true;
    TComPtr<IClientObject> sinkObject = TComPtr<IClientObject>::Attach(sink);
    TComPtr<IClientObject> handlerObject = TComPtr<IClientObject>::Attach(handler);
    ASSERT_EQ(object->AddNotifySink(sinkObject.Query<deskhost::INotifySink>().Get()), S_OK);
    ASSERT_EQ(object->AddNotifyHandler(handlerObject.Get()), S_OK);
    auto& form = dynamic_cast<TStdDocumentForm&>(*document->Form());
    if (c.Modal) {
      // ShowModal returns after the run is over, so OK has to be pressed from inside it, by a step
      // queued beforehand.
      Views->Steps.push_back(
          [](TStdForm& AForm) { dynamic_cast<TStdDocumentForm&>(AForm).OKAction.Execute(); });
      deskhost::CURRENCY result = 0;
      ASSERT_EQ(object->ShowModal(&result), S_OK);
    } else {
      ASSERT_EQ(object->Show(), S_OK);
      // In the "failed" case OnOK throws, and the error must end inside Execute: it would
      // otherwise leave this loop and break the test.
      form.OKAction.Execute();
    }
    // The entry is event code 0, a blank and the document's text. Comparing whole lists also
    // catches an event sent twice.
    const std::vector<std::string> expected =
        c.Event ? std::vector<std::string>{"0 <TESTDOC VALUE=\"7\"/>"} : std::vector<std::string>{};
    EXPECT_EQ(sink->Events, expected) << c.Name;
    EXPECT_EQ(handler->Events, expected) << c.Name;
    // The "kept open" and "failed" cases leave their window shown, and a shown window holds its
    // object. Closing it lets the object go.
    form.Close();
  }
}

TEST_F(FwObjectsTest, LateBindingReachesPropertiesAndMethodsByName) {
  auto* document = new TTestDocument();
  document->OnOK = [](TTestDocumentForm& F) { F.SetModalResult(mrOk); };
  TComPtr<IClientObject> object = TComPtr<IClientObject>::Attach(document);
  ASSERT_EQ(object->Init(nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  TComPtr<IDispatch> dispatch = object.Query<IDispatch>();
  ASSERT_TRUE(dispatch);
  // Gives -1 for an unknown name, so a misspelt member shows up as a failed Invoke further down.
  auto id = [&](const char* AName) {
    TBstr name(AName);
    BSTR names[] = {name.Get()};
    int32_t dispId = 0;
    const HRESULT hr = dispatch->GetIDsOfNames(IUnknown::kIID, names, 1, 0, &dispId);
    return Succeeded(hr) ? dispId : -1;
  };
  EXPECT_EQ(id("NoSuchMember"), -1);

  TVariantHolder value;
  value.Get().vt = VT_BSTR;
  value.Get().bstrVal = SysAllocStringUtf8("Новое название");
  // The value travels as the single unnamed argument. Setting through "caption" and reading
  // through "Caption" must reach the same property, as names are matched without regard to case.
  DISPPARAMS put{&value.Get(), nullptr, 1, 0};
  ASSERT_EQ(dispatch->Invoke(id("caption"), IUnknown::kIID, 0, DISPATCH_PROPERTYPUT, &put, nullptr,
                             nullptr, nullptr),
            S_OK);
  TVariantHolder result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(dispatch->Invoke(id("Caption"), IUnknown::kIID, 0, DISPATCH_PROPERTYGET, &none, &result,
                             nullptr, nullptr),
            S_OK);
  EXPECT_EQ(BstrToUtf8(result.Get().bstrVal), "Новое название");
  EXPECT_EQ(document->Form()->Caption(), "Новое название");

  Views->Steps.push_back(
      [](TStdForm& AForm) { dynamic_cast<TStdDocumentForm&>(AForm).OKAction.Execute(); });
  TVariantHolder modal;
  ASSERT_EQ(dispatch->Invoke(id("ShowModal"), IUnknown::kIID, 0, DISPATCH_METHOD, &none, &modal,
                             nullptr, nullptr),
            S_OK);
  EXPECT_EQ(modal.Get().vt, VT_CY);
  // VT_CY holds ten-thousandths in a whole number, so the modal result 1 arrives as 10000.
  EXPECT_EQ(modal.Get().cyVal, 10000);

  TVariantHolder xml;
  ASSERT_EQ(dispatch->Invoke(id("DocumentXML"), IUnknown::kIID, 0, DISPATCH_PROPERTYGET, &none,
                             &xml, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(BstrToUtf8(xml.Get().bstrVal), "<TESTDOC VALUE=\"7\"/>");
  TVariantHolder ignored;
  // "put" is used again just to supply one argument. The member's name is known for this object,
  // so the call fails while running, with E_FAIL and a text, not as an unknown member.
  EXPECT_EQ(dispatch->Invoke(id("FieldValues"), IUnknown::kIID, 0, DISPATCH_PROPERTYGET, &put,
                             &ignored, nullptr, nullptr),
            E_FAIL)
      << "a document is no reference";
  EXPECT_EQ(ComErrorDescription(object.Get()), "The object is no reference");
  EXPECT_EQ(dispatch->Invoke(id("Show"), IUnknown::kIID, 0, DISPATCH_METHOD, &put, nullptr, nullptr,
                             nullptr),
            E_FAIL)
      << "Show takes no argument";
  // A number that belongs to no member gets the standard code of IDispatch, which callers can tell
  // from a member that failed.
  EXPECT_EQ(
      dispatch->Invoke(99, IUnknown::kIID, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
      DISP_E_MEMBERNOTFOUND);
}

// An object whose initialisation fails.
class TFailingObject : public TClientObject {
 protected:
  // An exception cannot cross a COM call, so Init must catch it, return E_FAIL and keep its text
  // for the caller.
  void InternalInit() override { throw EClientError("Нельзя"); }
};

TEST_F(FwObjectsTest, AFailedCallLeavesItsTextForTheCaller) {
  TComPtr<IClientObject> object = TComPtr<IClientObject>::Attach(new TFailingObject());
  EXPECT_EQ(object->Init(nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(ComErrorDescription(object.Get()), "Нельзя");
  EXPECT_EQ(ComErrorDescription(object.Get()), "") << "the text is taken once";
  // Starts at 5 to prove that a failing ShowModal clears the result and does not leave the
  // caller's old value. There is no window because InternalInit threw before making one.
  deskhost::CURRENCY result = 5;
  EXPECT_EQ(object->ShowModal(&result), E_FAIL);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ComErrorDescription(object.Get()), "The object has no window");
}

TEST_F(FwObjectsTest, AShownObjectLivesUntilItsWindowCloses) {
  // Declared before the object that counts in it, as the object's destructor still writes to it.
  std::atomic<int32_t> alive{0};
  struct TCounted : TTestDocument {
    explicit TCounted(std::atomic<int32_t>& ACount) : Count(ACount) { ++Count; }
    ~TCounted() override { --Count; }
    std::atomic<int32_t>& Count;
  };
  auto* document = new TCounted(alive);
  document->OnOK = [](TTestDocumentForm& F) { F.Close(); };
  TComPtr<IClientObject> object = TComPtr<IClientObject>::Attach(document);
  ASSERT_EQ(object->Init(nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(object->Show(), S_OK);
  // The test gives up its own reference. From here "document" is valid only because the shown
  // window holds the object.
  object.Reset();
  EXPECT_EQ(alive, 1) << "the shown window keeps its object";
  // Execute runs in a form the object owns. Releasing the object inside the call would destroy
  // that form under its own method, so the release is posted and waits for ProcessPostedCalls.
  dynamic_cast<TStdDocumentForm&>(*document->Form()).OKAction.Execute();
  EXPECT_EQ(alive, 1) << "released after the call, not inside it";
  ProcessPostedCalls();
  // The posted release was the last one, so "document" must not be used after this.
  EXPECT_EQ(alive, 0);
}

}  // namespace
