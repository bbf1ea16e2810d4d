/*
 * Offers the server's task handling over CORBA beside HTTP. TakeCorbaOptions takes its options out
 * of the command line, and StartCorbaEndpoint builds a TOrbEndpoint, which starts the ORB and
 * activates three servants under fixed names. Each servant method turns its arguments into text
 * and calls the one shared TDispatcher, which unpacks, handles, logs and applies the configured
 * faults. The reply text then goes back as bytes or is parsed into the structure or number the
 * interface wants; where that parsing fails, Refuse throws OrbServer::Failure.
 */
#include "outside/appserver/AppServerCorba.h"

#include <strings.h>

#include <OrbServer.hh>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "outside/appserver/AppServerPacking.h"
#include "outside/orblink/OrbAddress.h"
#include "outside/orblink/OrbSsl.h"

const char kCorbaUsage[] =
    "       [--corba-host H] [--corba-port P] [--corba-ssl-port P --corba-cert F --corba-key F\n"
    "        [--corba-client-ca F]]\n";

namespace {

// Large replies (installation files, data pages) fit in one message.
constexpr const char* kMaxMessageSize = "1073741824";

// The fault "corba_stall" of the settings: how long a reply is held back.
constexpr std::chrono::seconds kStall{30};
// The bytes of a flood fault's reply over CORBA: beyond a client's limit for
// a part, within what the message size lets through.
constexpr size_t kCorbaFloodBytes = size_t{3} << 20;

// The value of a log item of the reply, "" when it has none.
std::string LogItem(const TAppReply& AReply, const char* AName) {
  for (const auto& [name, value] : AReply.LogItems)
    if (name == AName) return value;
  return "";
}

// True when the settings' fault "corba_stall" names the file of a part
// request beyond its first part: its reply is then held back, the
// connection open and silent, as a server that has stopped answering.
bool Stalls(const TAppConfig& AConfig, const TAppReply& AReply) {
  const std::string offset = LogItem(AReply, "offset");
  return !offset.empty() && offset != "0" &&
         AConfig.HasFault("corba_stall", LogItem(AReply, "file_name"));
}

// The constructor's argument only reserves room; length() sets the real size and has to come
// before the copy.
OrbServer::Bytes ToBytes(const std::string& AText) {
  OrbServer::Bytes bytes(static_cast<CORBA::ULong>(AText.size()));
  bytes.length(static_cast<CORBA::ULong>(AText.size()));
  if (!AText.empty()) std::memcpy(bytes.get_buffer(), AText.data(), AText.size());
  return bytes;
}

// Built from pointer and length, not as a C string, so zero bytes in a packed body do not cut it
// short.
std::string FromBytes(const OrbServer::Bytes& ABytes) {
  if (ABytes.length() == 0) return {};
  return std::string(reinterpret_cast<const char*>(ABytes.get_buffer()), ABytes.length());
}

// Keeps a value on one line and within its tab-separated field of the log. ALimit counts bytes
// before escaping, so 120 tabs come out as 240 characters.
std::string LogValue(const std::string& AText, size_t ALimit = 120) {
  std::string out;
  for (char c : AText.substr(0, ALimit))
    out += c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return out;
}

// The message of an error reply ("error:" document or "VSK-" text), or the
// whole reply when it is neither.
std::string ErrorMessage(const std::string& AReply) {
  // The rfind from position 0 is a test for the prefix, whose 6 characters are cut off before
  // parsing. When the rest does not parse, or its MESSAGE is absent or empty, the whole reply
  // serves as the message. The text points into doc, but is copied into the returned string before
  // doc goes.
  if (AReply.rfind("error:", 0) == 0) {
    pugi::xml_document doc;
    const std::string xml = AReply.substr(6);
    if (doc.load_buffer(xml.data(), xml.size()))
      if (const char* text = doc.document_element().child_value("MESSAGE"); *text) return text;
  }
  return AReply;
}

// Ends the call with a CORBA exception that carries the message. Methods that return the reply as
// plain bytes do not come here: their clients get an error as ordinary reply text.
[[noreturn]] void Refuse(const std::string& AReply) {
  throw OrbServer::Failure(ToBytes(ErrorMessage(AReply)));
}

// The integer after item=" in a small reply; the reply's error otherwise.
int32_t ReplyItem(const std::string& AReply, const char* AItem) {
  const std::string key = std::string(AItem) + "=\"";
  const size_t at = AReply.find(key);
  if (at == std::string::npos) Refuse(AReply);
  // atoi stops at the closing quote: for job_id="17" it reads 17. A value that does not start with
  // a number gives 0.
  return std::atoi(AReply.c_str() + at + key.size());
}

// Gives an empty node when there is no such child; pugixml lets that be used like a node without
// children, so FieldsOf makes empty lists of it.
pugi::xml_node ChildAnyCase(const pugi::xml_node& ANode, const char* AName) {
  for (const pugi::xml_node& child : ANode.children())
    if (strcasecmp(child.name(), AName) == 0) return child;
  return {};
}

// Turns a list of field elements into four parallel sequences in which index i is the same field
// throughout. Absent attributes become 0 or an empty name.
OrbServer::FieldDefs FieldsOf(const pugi::xml_node& AList) {
  OrbServer::FieldDefs defs;
  // The elements are gathered first because the sequences need their length before they are
  // filled, and children() also yields comments and text.
  std::vector<pugi::xml_node> fields;
  for (const pugi::xml_node& field : AList.children())
    if (field.type() == pugi::node_element) fields.push_back(field);
  const auto count = static_cast<CORBA::ULong>(fields.size());
  defs.types.length(count);
  defs.names.length(count);
  defs.lengths.length(count);
  defs.scales.length(count);
  for (CORBA::ULong i = 0; i < count; ++i) {
    defs.types[i] = fields[i].attribute("type").as_int();
    defs.names[i] = ToBytes(fields[i].attribute("name").as_string());
    defs.lengths[i] = fields[i].attribute("len").as_int();
    defs.scales[i] = fields[i].attribute("scale").as_int();
  }
  return defs;
}

// What the three servants share: the task handling and the request log.
class TDispatcher {
 public:
  TDispatcher(TAppServerTasks& ATasks, std::function<void(const std::string&)> ALog)
      : FTasks(ATasks), FLog(std::move(ALog)) {}

  // The reply text of the task handling to one call.
  std::string Handle(const char* AObject, const char* AMethod, CORBA::Long ASession,
                     const std::string& ATask = {}, const std::string& AJobID = {},
                     const std::string& AProviderName = {}) {
    TAppRequest request;
    request.Method = AMethod;
    request.SessionID = ASession;
    // A CORBA Long has 32 bits, so no more than that of a session ID can arrive by this way.
    request.SessionLow32 = true;
    request.Task = ATask;
    request.JobID = AJobID;
    request.ProviderName = AProviderName;
    // Taken from the body as it arrived, since request.Task is replaced by the unpacked text
    // below; the log wants to know the original form.
    const bool packed = IsPackedBody(ATask);
    // Declared outside the try block so that a reply made from an exception passes through the
    // same logging and fault steps as a normal one.
    TAppReply reply;
    try {
      // Unpacking is inside the try block too: a damaged body, or one that UnpackBody rejects with
      // an exception, becomes a "Bad request" reply and does not leave the servant as a foreign
      // exception.
      request.Task = UnpackBody(ATask, kMaxUnpackedBody);
      reply = FTasks.Handle(request);
    } catch (const std::exception& e) {
      reply.Text = ServerErrorReply(std::string("Bad request: ") + e.what());
    }
    // Decided before logging, so that the line can say "stalled=1" and is written before the wait,
    // not 30 seconds later.
    const bool stall = Stalls(*FTasks.Config(), reply);
    if (FLog) {
      std::string items;
      for (const auto& [name, value] : reply.LogItems) items += "\t" + name + "=" + LogValue(value);
      // body_bytes is the size as received, packed or not. A call without a task shows its job ID
      // or provider name as the body; the servants pass at most one of the two, so joining them is
      // unambiguous.
      FLog(std::string("path=corba/") + AObject + "\top=" + AMethod +
           "\tsessionid=" + std::to_string(ASession) + "\tpacked=" + (packed ? "1" : "0") +
           "\tbody_bytes=" + std::to_string(ATask.size()) +
           "\tbody=" + LogValue(ATask.empty() ? AJobID + AProviderName : ATask) + items +
           (reply.Drop ? "\tdropped=1" : "") + (stall ? "\tstalled=1" : ""));
    }
    // Sleeps on the thread of this call, with no lock of the dispatcher held.
    if (stall) std::this_thread::sleep_for(kStall);
    // A flood is paced only over HTTP; here it comes whole, as much of it as
    // shows a client's limit for a part (a few MB), not all of it.
    if (reply.Pace == TAppPace::Flood)
      reply.Text +=
          std::string(std::min(reply.FloodBytes, kCorbaFloodBytes), 'A') + reply.FloodTail;
    // A fault that breaks the connection in the middle of a reply: over
    // CORBA the call ends as a broken connection would end it.
    if (reply.Drop) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
    // The explicit move is needed because Text is a member of a local, which a plain return would
    // copy; replies can be very large.
    return std::move(reply.Text);
  }

 private:
  TAppServerTasks& FTasks;
  std::function<void(const std::string&)> FLog;
};

// Like the other servants it returns a newly allocated value: by the CORBA C++ mapping the ORB
// takes ownership and frees it once the reply is sent.
class TSessionProviderServant : public POA_OrbServer::SessionProvider {
 public:
  explicit TSessionProviderServant(TDispatcher& ADispatcher) : FDispatcher(ADispatcher) {}
  OrbServer::Bytes* execute(CORBA::Long ASession, const OrbServer::Bytes& ATask) override {
    return new OrbServer::Bytes(
        ToBytes(FDispatcher.Handle("SessionProvider", "job_process", ASession, FromBytes(ATask))));
  }

 private:
  TDispatcher& FDispatcher;
};

class TDataSetProviderServant : public POA_OrbServer::DataSetProvider {
 public:
  explicit TDataSetProviderServant(TDispatcher& ADispatcher) : FDispatcher(ADispatcher) {}
  OrbServer::Bytes* execute(CORBA::Long ASession, const OrbServer::Bytes& ATask) override {
    return new OrbServer::Bytes(
        ToBytes(FDispatcher.Handle("DataSetProvider", "job_process", ASession, FromBytes(ATask))));
  }
  // Asks for the metadata as a document and rebuilds it as three field lists. A list missing from
  // the document comes out empty; only a reply that does not parse or has no root element is
  // refused.
  OrbServer::Metadata* getMetadata(CORBA::Long ASession, const OrbServer::Bytes& AName) override {
    const std::string reply =
        FDispatcher.Handle("DataSetProvider", "get_metadata", ASession, {}, {}, FromBytes(AName));
    pugi::xml_document doc;
    if (!doc.load_buffer(reply.data(), reply.size()) || !doc.document_element()) Refuse(reply);
    const pugi::xml_node root = doc.document_element();
    // Held by a unique_ptr until complete, so that an exception while the lists are filled does
    // not leak it; release() then hands it to the ORB.
    auto metadata = std::make_unique<OrbServer::Metadata>();
    metadata->fields = FieldsOf(ChildAnyCase(root, "fields"));
    metadata->header = FieldsOf(ChildAnyCase(root, "header"));
    metadata->params = FieldsOf(ChildAnyCase(root, "params"));
    return metadata.release();
  }

 private:
  TDispatcher& FDispatcher;
};

// The job calls of this servant belong together: startJob returns the ID that getJobStatus,
// fetchJob and cancelJob pass on as decimal text.
class TTransactEngineServant : public POA_OrbServer::TransactEngine {
 public:
  explicit TTransactEngineServant(TDispatcher& ADispatcher) : FDispatcher(ADispatcher) {}
  OrbServer::Bytes* processJob(CORBA::Long ASession, const OrbServer::Bytes& ATask) override {
    return new OrbServer::Bytes(
        ToBytes(FDispatcher.Handle("TransactEngine", "job_process", ASession, FromBytes(ATask))));
  }
  CORBA::Long startJob(CORBA::Long ASession, const OrbServer::Bytes& ATask) override {
    return ReplyItem(FDispatcher.Handle("TransactEngine", "job_start", ASession, FromBytes(ATask)),
                     "job_id");
  }
  OrbServer::JobStatus* getJobStatus(CORBA::Long ASession, CORBA::Long AJobID) override {
    const std::string reply = FDispatcher.Handle("TransactEngine", "job_get_status", ASession, {},
                                                 std::to_string(AJobID));
    pugi::xml_document doc;
    if (!doc.load_buffer(reply.data(), reply.size())) Refuse(reply);
    const pugi::xml_node status = doc.document_element().child("status");
    // An error document may parse well and still have no "status" child, so this check is what
    // turns it into a Failure.
    if (!status) Refuse(reply);
    auto result = std::make_unique<OrbServer::JobStatus>();
    result->globalWorkAmount = status.attribute("global_work_amount").as_int();
    result->globalCompletionStatus = status.attribute("global_completion_status").as_int();
    result->globalTaskName = ToBytes(status.attribute("global_task_name").as_string());
    result->localWorkAmount = status.attribute("local_work_amount").as_int();
    result->localCompletionStatus = status.attribute("local_completion_status").as_int();
    result->localTaskName = ToBytes(status.attribute("local_task_name").as_string());
    return result.release();
  }
  OrbServer::Bytes* fetchJob(CORBA::Long ASession, CORBA::Long AJobID) override {
    return new OrbServer::Bytes(ToBytes(
        FDispatcher.Handle("TransactEngine", "job_fetch", ASession, {}, std::to_string(AJobID))));
  }
  // True for ok="1", false for ok="0". A reply without that item throws its message, so a refused
  // request is not mistaken for a plain "no".
  CORBA::Boolean cancelJob(CORBA::Long ASession, CORBA::Long AJobID) override {
    return ReplyItem(FDispatcher.Handle("TransactEngine", "job_cancel", ASession, {},
                                        std::to_string(AJobID)),
                     "ok") > 0;
  }

 private:
  TDispatcher& FDispatcher;
};

// Throws where an empty text would hide the cause: a wrong certificate path ends the start with
// the path in the message.
std::string ReadFile(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + APath);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Owns the dispatcher, the servants and the reference to the ORB. The ORB calls straight into
// these members, so the endpoint has to live as long as calls may arrive.
class TOrbEndpoint : public TCorbaEndpoint {
 public:
  TOrbEndpoint(const TCorbaEndpointOptions& AOptions, TAppServerTasks& ATasks,
               std::function<void(const std::string&)> ALog)
      : FDispatcher(ATasks, std::move(ALog)),
        FSession(FDispatcher),
        FDataSet(FDispatcher),
        FEngine(FDispatcher) {
    orblink::InstallOrbLog();
    // The certificates must be in place before ORB_init, which opens the ssl endpoint. A negative
    // port means the transport is not wanted.
    if (AOptions.SslPort >= 0)
      orblink::InstallSslContext({ReadFile(AOptions.Cert), ReadFile(AOptions.Key), "",
                                  AOptions.ClientCA.empty() ? "" : ReadFile(AOptions.ClientCA)},
                                 orblink::TSslRole::Server);
    std::vector<std::string> endpoints;
    const auto endpoint = [&](const char* AKind, int APort) {
      // Port 0 leaves the number out and lets the system choose: "giop:tcp:localhost:" as against
      // "giop:tcp:localhost:2809".
      endpoints.push_back(std::string("giop:") + AKind + ":" + AOptions.Host + ":" +
                          (APort > 0 ? std::to_string(APort) : ""));
    };
    if (AOptions.Port >= 0) endpoint("tcp", AOptions.Port);
    if (AOptions.SslPort >= 0) endpoint("ssl", AOptions.SslPort);
    std::vector<const char*> options;
    // The options keep pointers into the strings of endpoints. All endpoints are therefore added
    // before this loop; a later push_back could move the strings and leave the pointers dangling.
    for (const std::string& e : endpoints) options.insert(options.end(), {"endPoint", e.c_str()});
    // ORB_init reads the flat list as name and value pairs up to a pair of nulls, so entries must
    // be added two at a time.
    options.insert(options.end(), {"giopMaxMsgSize", kMaxMessageSize, nullptr, nullptr});
    int argc = 0;
    FOrb = CORBA::ORB_init(argc, nullptr, "omniORB4",
                           reinterpret_cast<const char*(*)[2]>(options.data()));
    // In this POA of omniORB the object ID is the whole object key, so clients can address a
    // servant by its plain name, without a reference obtained beforehand.
    CORBA::Object_var object = FOrb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    const CORBA::Object_var session = Activate(poa, "SessionProvider", &FSession);
    const CORBA::Object_var dataSet = Activate(poa, "DataSetProvider", &FDataSet);
    const CORBA::Object_var engine = Activate(poa, "TransactEngine", &FEngine);
    // Calls are let through only now, when all three objects are active; activated earlier, an
    // early call could find its object missing.
    poa->the_POAManager()->activate();
    // The ports are read back from an object reference because a port given as 0 gets its number
    // only when the ORB opens it. One object is enough, as all three share the ORB's endpoints.
    const CORBA::String_var ior = FOrb->object_to_string(engine);
    for (const orblink::TIorAddress& address : orblink::ReadIorAddresses(ior.in())) {
      if (address.Port) FPort = address.Port;
      if (address.SslPort) FSslPort = address.SslPort;
    }
  }
  // Each part starts with a space, as in " corba 2809 corbassl 2810", so the text can be appended
  // to another; it is empty when no port was found.
  std::string ListeningText() const override {
    std::string text;
    if (FPort) text += " corba " + std::to_string(FPort);
    if (FSslPort) text += " corbassl " + std::to_string(FSslPort);
    return text;
  }

 private:
  // The caller owns the returned reference and must put it in an Object_var or release it.
  static CORBA::Object_ptr Activate(PortableServer::POA_ptr APoa, const char* AKey,
                                    PortableServer::Servant AServant) {
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(AKey);
    APoa->activate_object_with_id(id, AServant);
    return APoa->id_to_reference(id);
  }

  // Must stay before the servants: members are built in the order of declaration, and the servants
  // keep references to it.
  TDispatcher FDispatcher;
  TSessionProviderServant FSession;
  TDataSetProviderServant FDataSet;
  TTransactEngineServant FEngine;
  CORBA::ORB_var FOrb;
  int FPort = 0, FSslPort = 0;
};

bool ReadPort(const std::string& AText, int& APort) {
  char* end = nullptr;
  const long value = std::strtol(AText.c_str(), &end, 10);
  // The test for an empty text is needed because strtol reports no leftover for it. "80x" fails on
  // the leftover, and a number too large for long is clamped and fails the range. APort is left
  // alone on failure.
  if (AText.empty() || *end || value < 0 || value > 65535) return false;
  APort = static_cast<int>(value);
  return true;
}

}  // namespace

// Moves the other arguments down over the ones taken, in their old order. With "--root r
// --corba-port 2809" after the program name, argc drops from 5 to 3. On false argc is unchanged
// but argv may already be partly shifted, so the caller should not go on parsing it.
bool TakeCorbaOptions(int& argc, char** argv, TCorbaEndpointOptions& AOptions) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.rfind("--corba-", 0) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    if (i + 1 >= argc) return false;
    // Every option here takes a value, so the next argument is consumed whatever it looks like.
    const std::string value = argv[++i];
    if (name == "--corba-host")
      AOptions.Host = value;
    else if (name == "--corba-port") {
      if (!ReadPort(value, AOptions.Port)) return false;
    } else if (name == "--corba-ssl-port") {
      if (!ReadPort(value, AOptions.SslPort)) return false;
    } else if (name == "--corba-cert")
      AOptions.Cert = value;
    else if (name == "--corba-key")
      AOptions.Key = value;
    else if (name == "--corba-client-ca")
      AOptions.ClientCA = value;
    else
      return false;
  }
  // Restores the rule that argv[argc] is null for code that parses the rest.
  argv[kept] = nullptr;
  argc = kept;
  // An SSL port needs both certificate and key; the client CA remains optional.
  return AOptions.SslPort < 0 || (!AOptions.Cert.empty() && !AOptions.Key.empty());
}

std::unique_ptr<TCorbaEndpoint> StartCorbaEndpoint(const TCorbaEndpointOptions& AOptions,
                                                   TAppServerTasks& ATasks,
                                                   std::function<void(const std::string&)> ALog) {
  // A null result means only that no port was asked for. A failed start does not return at all.
  if (AOptions.Port < 0 && AOptions.SslPort < 0) return nullptr;
  try {
    return std::make_unique<TOrbEndpoint>(AOptions, ATasks, std::move(ALog));
  } catch (const CORBA::Exception& e) {
    std::cerr << "appserver: cannot start the CORBA endpoint: " << e._name() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "appserver: cannot start the CORBA endpoint: " << e.what() << "\n";
  }
  // A server asked to offer CORBA does not run on without it: the process ends with status 1 after
  // the message.
  std::exit(1);
}
