#pragma once

#include <string>

namespace vantu::download {

enum class HttpErrorKind {
    timed_out,  // the connect time-out, or no byte moved for the idle time-out
    cancelled,  // the caller's cancel poll said stop
    too_large,  // the answer is longer than the caller's cap
    tls,        // the TLS handshake or the peer's certificate failed
    other,
};

// Why a request failed; `text` is what callers show after their own prefix.
struct HttpError {
    HttpErrorKind kind;
    std::string text;
};

}  // namespace vantu::download
