#pragma once

// The client every star-source request of one call goes through, with the call's note sink.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "download/http_client.hpp"
#include "sources/sources_error.hpp"

namespace vantu::sources {

// What a star-source operation does instead of failing, and why.
struct SourcesNote {
    std::string title;
    std::string detail;  // the display text of the error that made it switch
};

using NoteSink = std::function<void(const SourcesNote&)>;

// The timing of TAP asynchronous jobs.
struct TapJobTiming {
    std::chrono::milliseconds poll_interval{2'000};
    std::chrono::milliseconds time_limit{900'000};  // from the job's acceptance
};

// The engine settings of a client; callers outside tests keep the defaults.
struct SourcesTimings {
    download::HttpTimeouts http;
    TapJobTiming jobs;
};

// The origins of the archives, read from the environment when the client is built.
struct ArchiveOrigins {
    std::string gaia_esa;
    std::string gaia_gavo;
    std::string vizier;
};

struct SourcesClient {
    download::HttpClient http;
    std::shared_ptr<const NoteSink> notes;
    ArchiveOrigins origins;
    TapJobTiming jobs;

    void note(std::string title, std::string detail) const { (*notes)(SourcesNote{std::move(title), std::move(detail)}); }
};

// The client with the user agent "vantu-sources/0.4.0" and a note sink that drops every note;
// a bad setting or a client that cannot be built is `Fetch` "HTTP client initialization".
std::expected<SourcesClient, SourcesError> build_sources_http_client(const SourcesTimings& timings = {});

}  // namespace vantu::sources
