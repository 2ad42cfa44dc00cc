#pragma once

namespace vantu::core::catalog {

// One star as the cone queries return it.
struct CatalogStar {
    double ra = 0.0;   // degrees
    double dec = 0.0;  // degrees
    float mag = 0.0f;
};

}  // namespace vantu::core::catalog
