"""StarCatalog and BlindIndex over the test-only module, shaped like the public classes
until the module frame carries them."""

import vantu_testing


class StarCatalog:
    def __init__(self, handle):
        self._handle = handle

    @staticmethod
    def open(path=None):
        return StarCatalog(vantu_testing.star_catalog_open(path))

    @staticmethod
    def from_stars(stars):
        return StarCatalog(vantu_testing.star_catalog_from_stars(stars))

    def star_count(self):
        return vantu_testing.star_catalog_star_count(self._handle)

    def cone_search(self, ra, dec, radius_deg, limit=100):
        return vantu_testing.star_catalog_cone_search(self._handle, ra, dec, radius_deg, limit)


class BlindIndex:
    def __init__(self, handle):
        self._handle = handle

    @staticmethod
    def open(path=None):
        return BlindIndex(vantu_testing.blind_index_open(path))

    def pattern_count(self):
        return vantu_testing.blind_index_pattern_count(self._handle)

    def sections(self):
        return vantu_testing.blind_index_sections(self._handle)
