#pragma once

// The settings and the request of one catalog bundle fetch.

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "base/progress.hpp"
#include "download/http_client.hpp"

namespace vantu::download {

// When a cached bundle manifest is used instead of a downloaded one.
struct ManifestPolicy {
    struct Offline {};         // only the cached manifest; the server is never asked
    struct PreferCached {};    // the cached manifest whenever it reads
    struct MaxAge {            // the cached manifest while its age is at most `max_age`
        std::chrono::nanoseconds max_age;
    };
    struct AlwaysDownload {};  // the cached manifest is not read

    std::variant<Offline, PreferCached, MaxAge, AlwaysDownload> value;
};

struct CatalogFetchConfig {
    std::filesystem::path cache_root;
    std::string base_url;  // https, the host and a path, without a trailing "/"
    // The bundle bases whose manifests keep their generation's cache name: the configured
    // server with "/data/v4" and "/data/v2".
    std::string default_base_url;
    std::string legacy_base_url;
    ManifestPolicy manifest_policy;
    HttpClient client;
    base::CancelPoll& cancel;  // asked by transfers and while a lock is awaited
    // The time against which a cached manifest's age is measured; tests fix it.
    std::chrono::system_clock::time_point (*clock)() = std::chrono::system_clock::now;
};

// The standard bundle (no set), or an explicit set of file names in ascending byte order.
struct CatalogSelection {
    std::optional<std::set<std::string>> names;
};

}  // namespace vantu::download
