#include "http/Connection.h"

#include "http/HttpSession.h"
#include "http/TlsContext.h"

namespace fb {

TConnection::TConnection(std::shared_ptr<const TConnectionSettings> ASettings)
    : FSettings(std::move(ASettings)) {}

TConnection::~TConnection() = default;

void TConnection::Serve() noexcept {
  try {
    if (FCut.load())
      return;
    boost::system::error_code error;
    const auto local = FSocket.local_endpoint(error);
    if (error)
      return;
    bool useTls = static_cast<bool>(FSettings->Tls);
    if (useTls && FSettings->QueryTls)
      useTls = FSettings->QueryTls(local.port());
    boost::beast::tcp_stream tcp(std::move(FSocket));
    if (useTls) {
      ServeTls(std::move(tcp), *FSettings->Tls, *FSettings, FCut, FContext);
    } else {
      session::RunSession(tcp, *FSettings, FCut, FContext);
    }
  } catch (...) {
    // An error ends this connection only.
  }
}

void TConnection::Cut() noexcept {
  FCut.store(true);
  FContext.stop();
}

}  // namespace fb
