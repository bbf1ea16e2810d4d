// The binary interface of the CORBA bridge library of the client installation
// (orblink.dll) and of the certificate provider it takes its SSL texts from:
// class and interface identifiers and the interfaces in the order of their
// slots. The program drives the bridge through it (the CORBA transport), and
// a bridge built apart from the program includes this header alone (with
// platform/ComObj.h, which it includes).
//
// Every operation returns a result code; a failing code leaves its
// description for IErrorSource, which every object of the bridge offers.
// A call that could not reach the application server (no connection, the
// connection lost) fails with kNoConnection (E_ABORT); one refused because a
// certificate failed its check fails with kCertificateRefused.
#pragma once

#include <cstdint>

#include "platform/ComObj.h"

namespace OrbLink {

using platform::BSTR;
using platform::CLSID;
using platform::HRESULT;
using platform::IID;
using platform::MakeGUID;
using platform::VARIANT;
using platform::VARIANT_BOOL;

// The result code of a call that could not reach the application server
// (E_ABORT).
inline constexpr HRESULT kNoConnection = platform::MakeHResult(0x80004004u);

// The result code of a call refused because a certificate failed its check
// over SSL (the server's, or ours at the server) at every address tried:
// trying again cannot help (TRUST_E_FAIL). The description names the
// certificate and the check.
inline constexpr HRESULT kCertificateRefused = platform::MakeHResult(0x800B010Bu);

// The type library's name: class names are "OrbLink.<class>".
inline constexpr char kTypeLibraryName[] = "OrbLink";

// Classes of the bridge.
inline constexpr CLSID CLSID_ORBProvider = MakeGUID("{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}");
inline constexpr CLSID CLSID_DataSetProvider = MakeGUID("{267B87D1-7FB2-4CF3-A652-873882BDF402}");
inline constexpr CLSID CLSID_TransactEngine = MakeGUID("{FF070A59-E236-4D80-8F2B-9F07BFFFAAD9}");
inline constexpr CLSID CLSID_SessionProvider = MakeGUID("{555CDEF4-EBEE-494B-859B-B98BE1B22021}");

// The value of IORBProvider::Initialize that brings the ORB up as a client.
inline constexpr int32_t kORBClientMode = 1;

// The ORB of the process. Every server object of the bridge works through
// it; its SSL settings (IORBSSLSettings on the same object) apply to the
// server objects whose location is set afterwards.
class IORBProvider : public platform::IUnknown {
 public:
  static constexpr IID kIID = MakeGUID("{DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}");
  // The mode given to Initialize; 0 before.
  virtual HRESULT GetMode(int32_t* AMode) = 0;
  // Brings the ORB up in the mode (kORBClientMode; other values fail with
  // E_INVALIDARG) and turns SSL off until IORBSSLSettings turns it on.
  virtual HRESULT Initialize(int32_t AMode) = 0;

 protected:
  ~IORBProvider() = default;
};

// The SSL settings of the ORB: whether the server objects reach their
// locations over SSL, and the PEM texts the connections use.
class IORBSSLSettings : public platform::IUnknown {
 public:
  static constexpr IID kIID = MakeGUID("{A86FBD91-D414-4197-9031-AE64623F9658}");
  // VARIANT_TRUE when SSL is on.
  virtual HRESULT GetUseSSL(VARIANT_BOOL* AValue) = 0;
  // Turns SSL on (any non-zero value) or off.
  virtual HRESULT SetUseSSL(VARIANT_BOOL AValue) = 0;
  // The client certificate (PEM, possibly followed by its chain).
  virtual HRESULT SetCertificate(BSTR AText) = 0;
  // The certificate's private key (PEM, possibly encrypted).
  virtual HRESULT SetPrivateKey(BSTR AText) = 0;
  // The private key's password; empty for a key in the clear.
  virtual HRESULT SetPrivateKeyPassword(BSTR AText) = 0;
  // The authorities the server's certificate must come from (PEM); without
  // any, no server is trusted and calls over SSL fail with
  // kCertificateRefused.
  virtual HRESULT SetCACertificates(BSTR AText) = 0;

 protected:
  ~IORBSSLSettings() = default;
};

// Further settings of the ORB object that a bridge may offer (the program
// does without them): they apply, as the SSL settings do, to the server
// objects whose location is set afterwards, and Initialize sets them back
// to their defaults.
class IORBClientOptions : public platform::IUnknown {
 public:
  static constexpr IID kIID = MakeGUID("{8FFEEF5E-3967-41C3-85F2-7E3873BE087E}");
  // Whether the server's certificate must be issued for the host name (or
  // the address) of the location (VARIANT_TRUE, the default) or not.
  virtual HRESULT SetSSLHostCheck(VARIANT_BOOL AValue) = 0;
  // Milliseconds a call may wait for its reply before it fails with
  // kNoConnection; 0 (the default): no limit. Negative values fail with
  // E_INVALIDARG.
  virtual HRESULT SetReplyTimeout(int32_t AMilliseconds) = 0;

 protected:
  ~IORBClientOptions() = default;
};

// Dispatch identifiers of the IService properties (late-bound callers).
inline constexpr int32_t kDispIdLocation = 1;
inline constexpr int32_t kDispIdSessionID = 2;
inline constexpr int32_t kDispIdCallTimeout = 3;
inline constexpr int32_t kDispIdRetryCount = 4;

// What the three server objects share (a dual interface): where the object
// lives and the session its calls belong to.
class IService : public platform::IDispatch {
 public:
  static constexpr IID kIID = MakeGUID("{A86FBD91-D414-4197-9031-AE64623F9657}");
  // Location: one or more CORBA addresses ("corbaloc:iiop:1.2@host:port/Key")
  // separated by ";", tried in order while one cannot be reached. Setting it
  // checks the addresses and takes the ORB's SSL settings of the moment.
  virtual HRESULT GetLocation(BSTR* AValue) = 0;
  virtual HRESULT SetLocation(BSTR AValue) = 0;
  // The session identifier every call carries; 0 when there is none.
  virtual HRESULT GetSessionID(int32_t* AValue) = 0;
  virtual HRESULT SetSessionID(int32_t AValue) = 0;
  // Milliseconds a call may take before it fails; -1 (or 0): no limit.
  virtual HRESULT GetCallTimeout(int32_t* AValue) = 0;
  virtual HRESULT SetCallTimeout(int32_t AValue) = 0;
  // How many more rounds over the addresses a call makes when none of them
  // could be reached (nothing was sent); 0: none.
  virtual HRESULT GetRetryCount(int32_t* AValue) = 0;
  virtual HRESULT SetRetryCount(int32_t AValue) = 0;

 protected:
  ~IService() = default;
};

// The server's session provider.
class ISessionProvider : public IService {
 public:
  static constexpr IID kIID = MakeGUID("{BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F}");
  // Sends a task document (session requests) and gives the reply text.
  virtual HRESULT Execute(BSTR ATask, BSTR* AReply) = 0;

 protected:
  ~ISessionProvider() = default;
};

// The server's data set provider.
class IDataSetProvider : public IService {
 public:
  static constexpr IID kIID = MakeGUID("{045B5F7C-8761-4B67-A0CB-61E2D6394883}");
  // Sends a task document (data requests) and gives the reply text.
  virtual HRESULT Execute(BSTR ATask, BSTR* AReply) = 0;
  // The description of a data provider: an array [0..2] (fields, header,
  // params) of arrays [0..3] (types, names, lengths, scales) of arrays of
  // one entry per field.
  virtual HRESULT GetMetadata(BSTR AProviderName, VARIANT* AMetadata) = 0;

 protected:
  ~IDataSetProvider() = default;
};

// The server's transaction engine: task documents and long jobs.
class ITransactEngine : public IService {
 public:
  static constexpr IID kIID = MakeGUID("{2EEB7923-B34D-4B72-A99E-973DFAAC072D}");
  // Sends a task document and gives the reply text.
  virtual HRESULT ProcessJob(BSTR ATask, BSTR* AReply) = 0;
  // Starts a task document as a long job; its number in *AJobID.
  virtual HRESULT StartJob(BSTR ATask, int32_t* AJobID) = 0;
  // The final reply text of a finished job.
  virtual HRESULT FetchJob(int32_t AJobID, BSTR* AReply) = 0;
  // The job's progress: an array [0..5] of global work amount, global
  // completion status, global task name, local work amount, local
  // completion status and local task name.
  virtual HRESULT GetJobStatus(int32_t AJobID, VARIANT* AStatus) = 0;
  // Asks the server to cancel the job: VARIANT_TRUE when it did.
  virtual HRESULT CancelJob(int32_t AJobID, VARIANT_BOOL* AResult) = 0;

 protected:
  ~ITransactEngine() = default;
};

// The transaction engine's byte payloads (on the same object): the task and
// reply bytes go as they are, "gzipv2"-packed or plain. Reply blocks are
// allocated with CoTaskMemAlloc and freed by the caller with CoTaskMemFree.
class ITransactEngineEx : public platform::IUnknown {
 public:
  static constexpr IID kIID = MakeGUID("{4BC670C9-9C2A-44E9-85B9-43CADD2FC898}");
  // Sends the task bytes; the reply bytes in *AReply (*AReplySize of them).
  virtual HRESULT ProcessJobEx(int32_t ATaskSize, const uint8_t* ATask, int32_t* AReplySize,
                               uint8_t** AReply) = 0;
  // The final reply bytes of a finished job.
  virtual HRESULT FetchJobEx(int32_t AJobID, int32_t* AReplySize, uint8_t** AReply) = 0;

 protected:
  ~ITransactEngineEx() = default;
};

// A component that gives the texts of a user's certificate for SSL (found by
// the class name the settings give).
class ICertificateProvider : public platform::IUnknown {
 public:
  static constexpr IID kIID = MakeGUID("{DD63E950-4BA9-4BC8-8A00-6D50C1279CE4}");
  // The user's certificate (PEM).
  virtual HRESULT GetCertificate(BSTR AUserName, BSTR* AText) = 0;
  // The user's private key (PEM, possibly encrypted).
  virtual HRESULT GetPrivateKey(BSTR AUserName, BSTR* AText) = 0;
  // The password of the user's private key; empty for a key in the clear.
  virtual HRESULT GetPrivateKeyPassword(BSTR AUserName, BSTR* AText) = 0;
  // The authorities the server's certificate must come from (PEM).
  virtual HRESULT GetCACertificates(BSTR* AText) = 0;

 protected:
  ~ICertificateProvider() = default;
};

}  // namespace OrbLink
