"""Astrophotography engine: star detection, plate solving, image files, stacking.

The full documentation of every call is in the guide, in this reference and in these type
stubs (the ``vantu-stubs`` package installed beside the module), which IDEs and type checkers
read. ``help()`` and ``__doc__`` at run time show only the signatures of the stacking calls:
:func:`stack_fits`, :func:`build_bias`, :func:`build_dark`, :func:`build_flat`,
:class:`StackOptions`, :class:`LiveStacker` (also :meth:`LiveStacker.push_fits` and
:meth:`LiveStacker.push_fits_pipelined`), :class:`StackResult`, :class:`StackSnapshot`,
:class:`FrameDisposition` and :class:`MasterResult`, and of :class:`BackgroundModel` and
:meth:`BlindIndex.pattern_count`.

The functions work on NumPy arrays and image files; long calls release the interpreter
lock for their numeric work, so other Python threads run meanwhile. Images are
``float32`` arrays of shape ``(height, width)`` for one channel or ``(height, width, 3)``
for colour, C-contiguous, rows top to bottom, unless a function says otherwise; arrays in
either byte order are read, so the big-endian arrays of ``astropy.io.fits.getdata`` need
no conversion. Stacks are written as FITS with the colour planes first,
``(3, height, width)``.

Arguments: paths are ``str`` or path-like objects (a path holding a NUL character raises
``ValueError`` "embedded null byte"); an argument of the wrong type raises ``TypeError``
and an integer out of its range ``OverflowError``, both naming the argument.

Callbacks: ``progress`` is a callable of one argument (a dict, or a fraction for the RC
Astro tools) and ``cancel`` a callable of none whose true answer stops the call. Ctrl-C
stops every call that polls for cancellation, even without a ``cancel`` callable, and the
first exception a callback raises is raised when the call returns.
"""

import datetime
import os
from collections.abc import Callable, Iterable, Mapping, Sequence
from pathlib import Path
from typing import Any, Final, final

import numpy as np
from numpy.typing import NDArray

__all__ = [
    "Star",
    "StarCatalog",
    "BlindIndex",
    "Wcs",
    "Solution",
    "BackgroundModel",
    "fit_background",
    "SatelliteCatalog",
    "SatelliteTrack",
    "TrackSample",
    "TrackSearchResult",
    "detect",
    "solve",
    "solve_blind",
    "fetch_catalogs",
    "read_photo_metadata",
    "combine_rgb",
    "combine_lrgb",
    "combine_narrowband",
    "crop_report",
    "ColorCalibration",
    "gaia_photometry_cone",
    "gaia_photometry_catalog_cone",
    "calibrate_color",
    "SOLAR_BP_RP",
    "deconvolve",
    "gaussian_blur",
    "median_blur3",
    "canny",
    "otsu_threshold",
    "otsu_binary",
    "erode",
    "dilate",
    "find_contours",
    "contour_area",
    "dt_filter",
    "remove_structures",
    "StackOptions",
    "FrameDisposition",
    "PipelineReport",
    "StackResult",
    "ReferenceScore",
    "ReferenceChoice",
    "ChannelReferenceSelection",
    "StackSnapshot",
    "SnrSample",
    "checkpoint_depths",
    "LiveStacker",
    "DrizzleResult",
    "MasterResult",
    "stack_fits",
    "choose_reference",
    "build_bias",
    "build_dark",
    "build_flat",
    "StackError",
    "MeasuredStar",
    "StarDetectionResult",
    "TiltCell",
    "TiltSummary",
    "TriangleTiltCenter",
    "TriangleTiltSector",
    "TriangleTiltSummary",
    "detect_measured_stars",
    "tilt_analysis",
    "triangle_tilt_analysis",
    "RcAstroParameter",
    "RcAstroSchema",
    "RcAstroRun",
    "rc_astro_locate",
    "rc_astro_tool_schema",
    "rc_astro_process_file",
    "rc_astro_split_stars",
    "ParallaxVideo",
    "ParallaxFrames",
    "plan_parallax_tour",
    "FrameSignature",
    "MatchTolerances",
    "sensor_matches",
    "optics_match",
    "rotation_matches",
    "describe_sensor_mismatch",
    "describe_optics_mismatch",
    "exposure_matches",
    "temperature_matches",
    "coherent_subset",
    "coherent_subset_indices",
    "sort_by_proximity",
    "fit_flat_pedestal",
    "stretch",
    "SolveError",
    "EngineError",
    "__version__",
]


__version__: Final[str]
"""The module's version, ``"0.29.1"``."""

SOLAR_BP_RP: Final[float]
"""The Sun's Gaia BP - RP colour, 0.82 in single precision: the default white point of :func:`calibrate_color`."""

# ---- Exceptions -------------------------------------------------------------------------

class SolveError(RuntimeError):
    """The field could not be solved (too few stars, no catalog match, or no verified hypothesis).

    Raised by :func:`solve` and :func:`solve_blind`; its single argument is the solver's
    message.
    """

class StackError(RuntimeError):
    """Calibration, registration, or stacking failed.

    Raised by the stacking entries (:func:`stack_fits`, :class:`LiveStacker`, the master
    builders, :func:`choose_reference`); its single argument is the engine's message, which
    opens with the failing stage, for example ``"stacking error: ..."``, ``"calibration
    error: ..."``, ``"failed to read FITS frame <path>: ..."`` or ``"cancelled by the
    caller"``.
    """

class EngineError(RuntimeError, ValueError):
    """Stretching, color composition, background fitting, or deconvolution failed during computation.

    Raised by :func:`stretch`, :func:`combine_rgb`, :func:`combine_lrgb`,
    :func:`combine_narrowband`, :func:`crop_report`, :func:`fit_background` and the
    :class:`BackgroundModel` methods, and :func:`deconvolve`.
    """

# ---- Stars, WCS and plate solving -------------------------------------------------------

@final
class Star:
    """A detected or externally supplied star in 0-indexed pixel coordinates.

    Parameters
    ----------
    x, y : float
        Position in 0-indexed pixels (``x`` the column, ``y`` the row).
    flux : float
        Integrated flux above the background, in the image's units.
    peak : float or None, default None
        Peak sample above the background; ``None`` takes ``flux`` (rounded to 32-bit
        precision).
    area : int, default 1
        Pixels the star covers.
    """

    def __new__(cls, x: float, y: float, flux: float, peak: float | None = None, area: int = 1) -> Star: ...
    @property
    def x(self) -> float:
        """Column, 0-indexed pixels."""
    @property
    def y(self) -> float:
        """Row, 0-indexed pixels."""
    @property
    def flux(self) -> float:
        """Integrated flux above the background."""
    @property
    def peak(self) -> float:
        """Peak sample above the background (32-bit precision)."""
    @property
    def area(self) -> int:
        """Pixels the star covers."""

def detect(
    image: NDArray[np.float32] | NDArray[np.uint8],
    *,
    sigma: float = 4.0,
    max_stars: int = 500,
    tile_size: int = 64,
    min_area: int = 3,
    max_area: int = 20000,
    max_elongation: float = 2.5,
    ignore_border: int = 0,
) -> list[Star]:
    """Detect stars in a 2D image array (rows are ``y``).

    The array is read in place. ``float32`` holds linear luma in any scale; ``uint8`` is
    copied into an 8-bit image first.

    Parameters
    ----------
    image : numpy.ndarray of float32 or uint8, shape (height, width)
        The image, C-contiguous.
    sigma : float, default 4.0
        Detection threshold in background noise sigmas.
    max_stars : int, default 500
        The most stars returned, brightest first.
    tile_size : int, default 64
        Side of the tiles in which the background and noise are estimated; at least 1.
    min_area, max_area : int, default 3 and 20000
        Smallest and largest accepted star area, in pixels.
    max_elongation : float, default 2.5
        Largest accepted ratio of a star's major to minor axis.
    ignore_border : int, default 0
        Pixels at each edge where no star is accepted.

    Returns
    -------
    list of Star
        Brightest first.

    Raises
    ------
    ValueError
        "image must be a 2D numpy array of float32 or uint8", "image array is not
        contiguous", "tile_size must be at least 1".
    TypeError, OverflowError
        An option of the wrong type or out of its integer range.
    """

@final
class StarCatalog:
    """A star catalog used as the reference for plate solving.

    Made by :meth:`open` (a memory-mapped ``stars-*.bin`` tile catalog) or
    :meth:`from_stars`; it cannot be constructed directly.
    """

    @staticmethod
    def open(path: str | os.PathLike[str] | None = None) -> StarCatalog:
        """Open a memory-mapped star tile catalog (files named ``"stars-*.bin"``).

        Parameters
        ----------
        path : str or os.PathLike or None, default None
            A catalog file, a directory holding catalogs (the deepest star catalog inside
            is picked), or ``None`` to search the standard locations: ``VANTU_STAR_DATA``,
            files next to the program, and the catalog folders (``VANTU_CATALOG_DIR``, else
            ``~/.local/share/vantu/catalogs``, then ``~/.local/share/vantu``).
            :func:`fetch_catalogs` downloads the catalogs and returns their paths.

        Returns
        -------
        StarCatalog

        Raises
        ------
        FileNotFoundError
            No catalog at the path or in the standard locations.
        OSError
            The file exists but cannot be opened or is not a valid catalog.
        """
    @staticmethod
    def from_stars(stars: Sequence[tuple[float, float, float]]) -> StarCatalog:
        """Build an in-memory catalog from ``(ra_deg, dec_deg, mag)`` tuples.

        Meant for tests and synthetic fields, not full-sky solving.

        Parameters
        ----------
        stars : list of tuple (ra_deg, dec_deg, mag)
            Positions in degrees and magnitudes.

        Raises
        ------
        TypeError, ValueError
            An item that is not a tuple of three numbers.
        """
    def star_count(self) -> int:
        """Total stars in the catalog (0 when unknown)."""
    def cone_search(
        self,
        ra: float,
        dec: float,
        radius_deg: float,
        limit: int = 100,
    ) -> list[tuple[float, float, float]]:
        """Stars within ``radius_deg`` of ``(ra, dec)``, brightest first.

        Parameters
        ----------
        ra, dec : float
            Centre, degrees.
        radius_deg : float
            Radius, degrees.
        limit : int, default 100
            The most stars returned.

        Returns
        -------
        list of tuple (ra_deg, dec_deg, mag)
        """

@final
class BlindIndex:
    """A memory-mapped whole-sky blind-solving pattern index (``blind-*.idx``).

    Made by :meth:`open`; used by :func:`solve_blind`.
    """

    @staticmethod
    def open(path: str | os.PathLike[str] | None = None) -> BlindIndex:
        """Open a prebuilt blind pattern index (a file ending in ``".idx"``).

        Parameters
        ----------
        path : str or os.PathLike or None, default None
            The index file, a directory holding one, or ``None`` to search the standard
            locations: ``VANTU_BLIND_INDEX``, files next to the program, and the catalog
            folders that :meth:`StarCatalog.open` searches.

        Raises
        ------
        FileNotFoundError
            No index at the path or in the standard locations.
        OSError
            The file cannot be opened or is not a valid index.
        """
    def pattern_count(self) -> int:
        """Number of four-star patterns in the index."""

@final
class Wcs:
    """A TAN-projection WCS. ``crpix`` is 0-indexed; FITS keyword output converts to the 1-indexed FITS convention.

    Made by :meth:`from_center_scale_rotation`, :meth:`from_header` or read from
    :attr:`Solution.wcs`; it cannot be constructed directly.

    Orientation: :attr:`rotation_deg` and :attr:`flipped` (also those of a
    :class:`Solution`) describe the image as vantu's arrays hold it, row 0 at the top.
    Against the FITS CD matrix, ``rotation_deg`` is ``atan2(CD1_2, -CD2_2)`` in degrees,
    from -180 to 180, and ``flipped`` is true when ``CD1_1 * CD2_2 - CD1_2 * CD2_1`` is
    negative. Rotation 0, not flipped (``CD1_1 < 0``, ``CD2_2 < 0``, no cross terms), is
    north up and east left with row 0 at the top, as NumPy and Pillow draw an array; a
    positive rotation turns the sky counter-clockwise in that picture (at 90, north points
    left). FITS viewers draw row 1 at the bottom, so a frame that ds9 or astropy shows north
    up and east left (``CD1_1 < 0``, ``CD2_2 > 0``) reads here as rotation -180 (or 180,
    with the sign of ``CD1_2``), flipped.
    """

    @staticmethod
    def from_center_scale_rotation(
        center: tuple[float, float],
        crpix: tuple[float, float],
        scale_arcsec_px: float,
        rotation_deg: float = 0.0,
        flipped: bool = False,
    ) -> Wcs:
        """Construct a linear TAN WCS from a field centre, reference pixel, scale and rotation.

        Parameters
        ----------
        center : tuple (ra_deg, dec_deg)
            Sky position of the reference pixel, degrees.
        crpix : tuple (x, y)
            The 0-indexed reference pixel.
        scale_arcsec_px : float
            Pixel scale, arcseconds per pixel.
        rotation_deg : float, default 0.0
            Rotation, degrees counter-clockwise with row 0 at the top (see the class).
        flipped : bool, default False
            Mirrored parity: east right when north is up, with row 0 at the top.

        Raises
        ------
        TypeError, ValueError
            ``center`` or ``crpix`` not a tuple of two numbers.
        """
    @staticmethod
    def from_header(header: Mapping[str, Any] | Any) -> Wcs | None:
        """Read a TAN or TAN-SIP solution from FITS WCS keywords.

        Parameters
        ----------
        header : mapping
            Anything with FITS keyword lookup: an ``astropy.io.fits.Header`` or a plain
            ``dict`` of keyword to value.

        Returns
        -------
        Wcs or None
            ``None`` when the keywords do not describe a TAN or TAN-SIP solution this
            class holds exactly: other projections, units other than degrees, TPV
            ``PVi_m`` terms without SIP, lookup-table distortions, SIP keywords without
            ``-SIP`` in ``CTYPE1``, or CD and PC forms that disagree. ``LONPOLE`` and the
            old ``PC00i00j``/``CD00i00j`` spellings are read.
        """
    def pixel_to_world(self, x: float, y: float) -> tuple[float, float]:
        """Map a 0-indexed pixel coordinate to ``(ra_deg, dec_deg)``.

        Parameters
        ----------
        x, y : float
            Column and row, 0-indexed pixels.
        """
    def world_to_pixel(self, ra: float, dec: float) -> tuple[float, float] | None:
        """Map ``(ra_deg, dec_deg)`` to a 0-indexed pixel coordinate ``(x, y)``.

        Parameters
        ----------
        ra, dec : float
            Sky position, degrees.

        Returns
        -------
        tuple (x, y) or None
            ``None`` when the position is on the far hemisphere of the projection, or
            where a SIP distortion without an inverse polynomial (read from a header
            without ``AP``/``BP``) cannot be inverted; otherwise such a distortion is
            inverted numerically to 1e-6 px.
        """
    def footprint(self, width: int, height: int) -> list[tuple[float, float]]:
        """The sky positions ``(ra_deg, dec_deg)`` of the four corners of an image.

        Parameters
        ----------
        width, height : int
            The image size in pixels.
        """
    def sip_coefficients(self) -> dict[str, dict[tuple[int, int], float]] | None:
        """The SIP distortion coefficients.

        Returns
        -------
        dict or None
            Keys ``"A"``, ``"B"``, ``"AP"`` and ``"BP"``, each a dict of ``(p, q)`` to the
            coefficient of ``u**p * v**q``; ``None`` for a purely linear solution.
            ``"AP"`` and ``"BP"`` are empty when the distortion has no inverse polynomial.
        """
    def fits_header_cards(self) -> dict[str, str | int | float]:
        """FITS WCS keywords as a dict in card order.

        1-indexed ``CRPIX``, TAN projection, and the complete SIP keyword set when
        distortion was fitted (``AP``/``BP`` only when the distortion has an inverse
        polynomial); ready for ``astropy.io.fits.Header(cards)``.
        """
    @property
    def crval(self) -> tuple[float, float]:
        """``(ra_deg, dec_deg)`` of the reference pixel."""
    @property
    def crpix(self) -> tuple[float, float]:
        """The 0-indexed reference pixel ``(x, y)``."""
    @property
    def cd(self) -> tuple[tuple[float, float], tuple[float, float]]:
        """The CD matrix ``((cd1_1, cd1_2), (cd2_1, cd2_2))``, degrees per pixel."""
    @property
    def scale_arcsec_px(self) -> float:
        """Pixel scale, arcseconds per pixel."""
    @property
    def rotation_deg(self) -> float:
        """Rotation, degrees: ``atan2(CD1_2, -CD2_2)``, from -180 to 180 (see :class:`Wcs`)."""
    @property
    def flipped(self) -> bool:
        """Whether the parity is mirrored: ``CD1_1 * CD2_2 < CD1_2 * CD2_1`` (see :class:`Wcs`)."""
    @property
    def sip_order(self) -> int | None:
        """The SIP polynomial order, or ``None`` for a linear solution."""

@final
class Solution:
    """A successful plate solution, from :func:`solve` or :func:`solve_blind`."""

    def fits_header_cards(self) -> dict[str, str | int | float]:
        """FITS WCS keywords as a dict (1-indexed ``CRPIX``, TAN projection), as :meth:`Wcs.fits_header_cards` gives them."""
    def fits_header_text(self) -> str:
        """A minimal FITS header string of 80-column cards ending with ``END``.

        The WCS keywords, and the SIP keywords when distortion was fitted, for pasting into
        the header interfaces of other programs.
        """
    @property
    def wcs(self) -> Wcs:
        """The solution's WCS; each read returns a new :class:`Wcs` holding a copy."""
    @property
    def center(self) -> tuple[float, float]:
        """``(ra_deg, dec_deg)`` of the image centre."""
    @property
    def ra(self) -> float:
        """Right ascension of the image centre, degrees."""
    @property
    def dec(self) -> float:
        """Declination of the image centre, degrees."""
    @property
    def scale_arcsec_px(self) -> float:
        """Pixel scale, arcseconds per pixel."""
    @property
    def rotation_deg(self) -> float:
        """Rotation, degrees: ``atan2(CD1_2, -CD2_2)``, from -180 to 180 (see :class:`Wcs`)."""
    @property
    def flipped(self) -> bool:
        """Whether the parity is mirrored: ``CD1_1 * CD2_2 < CD1_2 * CD2_1`` (see :class:`Wcs`)."""
    @property
    def matched_stars(self) -> int:
        """Number of detected stars matched to catalog stars."""
    @property
    def rms_arcsec(self) -> float:
        """RMS of match residuals, arcseconds."""

def solve(
    stars: Iterable[Star | tuple[float, float, float]],
    catalog: StarCatalog,
    width: int,
    height: int,
    *,
    ra: float,
    dec: float,
    scale_arcsec_px: float,
    radius_deg: float = 2.0,
    scale_tolerance: float = 0.2,
    sip_order: int = 0,
) -> Solution:
    """Plate solve with an approximate position and pixel-scale hint.

    Parameters
    ----------
    stars : iterable of Star or tuple (x, y, flux)
        Detected stars, for example from :func:`detect`, in any order.
    catalog : StarCatalog
        The reference stars.
    width, height : int
        The image size in pixels.
    ra, dec : float
        The hinted field centre, degrees.
    scale_arcsec_px : float
        The hinted pixel scale, arcseconds per pixel; positive.
    radius_deg : float, default 2.0
        How far from the hint the centre may be, degrees; 0 to 180.
    scale_tolerance : float, default 0.2
        Relative tolerance on the scale; at least 0.
    sip_order : int, default 0
        SIP distortion order to fit, 0 (none) to 5.

    Returns
    -------
    Solution

    Raises
    ------
    SolveError
        The field could not be solved.
    ValueError
        "stars must be vantu.Star objects or (x, y, flux) tuples", "sip_order must be
        between 0 and 5", or a number outside its range, named with the range, as
        "argument 'radius_deg': must be a finite number in [0.0, 180.0], got 181.0"
        (``dec`` in [-90, 90], ``scale_arcsec_px`` > 0, ``scale_tolerance`` >= 0, a star
        tuple's numbers finite).
    TypeError
        ``catalog`` is not a :class:`StarCatalog`.
    """

def solve_blind(
    stars: Iterable[Star | tuple[float, float, float]],
    catalog: StarCatalog,
    index: BlindIndex,
    width: int,
    height: int,
    *,
    min_scale_arcsec_px: float = 0.1,
    max_scale_arcsec_px: float = 20.0,
    sip_order: int = 0,
) -> Solution:
    """Plate solve with no position hint using a whole-sky pattern index.

    Needs at least six stars. For ``sip_order`` of 2 or more the blind solution is refined
    by the hinted solver.

    Parameters
    ----------
    stars : iterable of Star or tuple (x, y, flux)
        Detected stars, in any order.
    catalog : StarCatalog
        The reference stars that verify a hypothesis.
    index : BlindIndex
        The pattern index.
    width, height : int
        The image size in pixels.
    min_scale_arcsec_px, max_scale_arcsec_px : float, default 0.1 and 20.0
        The range of pixel scales searched, arcseconds per pixel (see the
        ``scale_ranges`` of :func:`read_photo_metadata`).
    sip_order : int, default 0
        SIP distortion order, 0 to 5.

    Returns
    -------
    Solution

    Raises
    ------
    SolveError
        The field could not be solved.
    ValueError
        "stars must be vantu.Star objects or (x, y, flux) tuples", "sip_order must be
        between 0 and 5".
    TypeError
        ``catalog`` or ``index`` of the wrong class.
    """

def fetch_catalogs(
    datasets: str | Sequence[str] | None = None,
    *,
    cache_dir: str | os.PathLike[str] | None = None,
) -> dict[str, Path]:
    """Download and cache the published catalogs.

    Files are SHA-256 verified and cached, so repeated calls are cheap. The server is the
    https origin in ``VANTU_CATALOG_BUNDLE_BASE``.

    Parameters
    ----------
    datasets : str or list of str or None, default None
        One file name or a list of them: ``"blind-gaia16.idx"``,
        ``"stars-gaia-photometry.bin"``, ``"minor-bodies.bin"``,
        ``"object-distances.bin"``, ``"objects.bin"``, ``"star-distances.bin"``,
        ``"stars-deep-gaia17.bin"``, ``"stars-deep-gaia20.bin"``, ``"stars-gaia.bin"``,
        ``"stars-lite-tycho2.bin"``, ``"stars-lite-tycho2.ids.bin"``,
        ``"transients.bin"``. ``None`` is the lightweight solver set plus the object, Solar
        System and transient annotation data (``stars-lite-tycho2.bin``, ``objects.bin``,
        ``minor-bodies.bin``, ``transients.bin``); ``"all"`` selects the complete standard
        bundle, while the much larger ``"stars-deep-gaia20.bin"`` must be named
        explicitly.
    cache_dir : str or os.PathLike or None, default None
        The cache folder; ``None`` is ``VANTU_CACHE_DIR``, else the user cache folder.

    Returns
    -------
    dict of str to pathlib.Path
        Dataset file name to its verified local path.

    Raises
    ------
    ValueError
        'datasets must be "all", a dataset file name, or a list of file names', "unknown
        dataset ...; known datasets: ...", "datasets list is empty".
    RuntimeError
        The download, verification or caching failed.
    KeyboardInterrupt
        Ctrl-C; the partial file is removed.
    """

def read_photo_metadata(
    path: str | os.PathLike[str],
    width: int | None = None,
    height: int | None = None,
) -> dict[str, Any]:
    """Read the EXIF fields of a JPEG, TIFF, HEIF, PNG or WebP file that help a plate solve.

    Missing or damaged EXIF, or a file that cannot be opened, gives ``None`` fields and
    texts in ``warnings``, never an error.

    Parameters
    ----------
    path : str or os.PathLike
        The photograph.
    width, height : int or None, default None
        The decoded image's dimensions after applying its EXIF orientation; passing both
        adds ``scale_hint`` and ``scale_ranges``.

    Returns
    -------
    dict
        Keys in this order: ``capture_time_source`` (``"date_time_original"``, ``"gps"``
        or ``None``), ``capture_time_utc`` (str), ``date_time_original``,
        ``exif_orientation`` (int 1 to 8), ``exposure_seconds``, ``focal_length_35mm``,
        ``focal_length_mm``, ``gps_altitude_m``, ``gps_altitude_ref`` (int),
        ``gps_image_direction_deg``, ``gps_image_direction_ref`` (``"T"`` or ``"M"``),
        ``gps_latitude_deg`` (north positive), ``gps_longitude_deg`` (east positive),
        ``make``, ``model``, ``offset_time_original``, ``scale_hint`` (``None`` or a dict
        of ``nominal_arcsec_per_pixel``, ``min_arcsec_per_pixel`` and
        ``max_arcsec_per_pixel``), ``scale_ranges`` (``[minimum, maximum]`` pairs in
        arcseconds per pixel to try in order with :func:`solve_blind`),
        ``sub_sec_time_original`` and ``warnings`` (list of str). Absent values are
        ``None``; ``scale_hint`` and ``scale_ranges`` are present only when both ``width``
        and ``height`` were given.

    Raises
    ------
    TypeError, OverflowError
        An argument of the wrong type or out of range.
    """

# ---- Background ---------------------------------------------------------------------------

@final
class BackgroundModel:
    """A fitted background or gradient model of one image, from :func:`fit_background`.

    Immutable; it cannot be constructed directly.
    """

    def samples(self) -> list[tuple[int, int, list[float], float, float, str]]:
        """``(x, y, values, dispersion, weight, status)`` for model diagnostics.

        One tuple per stored sample box: its centre pixel, the per-channel sample values,
        their dispersion, the fit weight, and ``status`` ``"accepted"``,
        ``"rejected_noise"`` or ``"rejected_residual"``.
        """
    def render(self) -> NDArray[np.float32]:
        """Render the fitted background, shaped like the fitted image.

        This is the only operation that allocates a full-size model image.

        Raises
        ------
        EngineError
            The fitted model cannot be evaluated.
        """
    def correct(
        self,
        image: NDArray[np.float32],
        *,
        mode: str = "subtract",
        strength: float = 1.0,
    ) -> NDArray[np.float32]:
        """Correct an image with the fitted model while preserving NaNs.

        The input array is read in place while the GIL is released; do not mutate it from
        another thread until the call returns.

        Parameters
        ----------
        image : numpy.ndarray of float32
            Of the fitted image's shape, ``(height, width)`` or ``(height, width, 3)``.
        mode : str, default "subtract"
            ``"subtract"`` removes an additive gradient, ``"divide"`` a multiplicative
            one (case-insensitive).
        strength : float, default 1.0
            How much of the model to remove.

        Returns
        -------
        numpy.ndarray of float32
            The corrected copy.

        Raises
        ------
        ValueError
            "image shape differs from the fitted background model", "background correction
            mode must be subtract or divide", or an array of the wrong shape.
        EngineError
            The correction cannot be applied (an invalid strength, a zero reference level
            for a division).
        """
    @property
    def width(self) -> int:
        """The fitted image's width."""
    @property
    def height(self) -> int:
        """The fitted image's height."""
    @property
    def channels(self) -> int:
        """1 or 3."""
    @property
    def reference(self) -> list[float]:
        """The reference levels, one per channel."""
    @property
    def model_kind(self) -> str:
        """``"polynomial"`` or ``"radial_basis"``."""
    @property
    def diagnostics(self) -> dict[str, Any]:
        """The fit's counts as a new dict.

        Keys ``candidate_samples``, ``accepted_samples``, ``rejected_noise``,
        ``rejected_residual``, ``rejection_iterations``, ``sample_radius`` and
        ``protected_regions`` (int), and for an automatic model ``model_selection``: a dict
        with ``selected`` and ``candidates``, a list of dicts of ``model`` and
        ``validation_error``.
        """

def fit_background(
    image: NDArray[np.float32],
    *,
    mask: NDArray[np.bool_] | None = None,
    model: str = "polynomial",
    degree: int = 2,
    ridge: float = 1.0e-8,
    rbf_smoothing: float = 0.01,
    max_control_points: int = 192,
    allow_radial_basis: bool = False,
    minimum_improvement: float = 0.12,
    samples_per_axis: int = 12,
    sample_radius: int | None = None,
    search_steps: int = 4,
    sample_rejection_sigma: float = 3.5,
    fit_rejection_sigma: float = 3.0,
    fit_rejection_iterations: int = 3,
    border_fraction: float = 0.03,
) -> BackgroundModel:
    """Fit a deterministic robust background or gradient model to a linear image.

    The input arrays are read in place while the GIL is released; do not mutate them from
    another thread until the call returns.

    Parameters
    ----------
    image : numpy.ndarray of float32, shape (height, width) or (height, width, 3)
        The linear image, C-contiguous; NaN samples are ignored.
    mask : numpy.ndarray of bool, shape (height, width), or None, default None
        True marks a pixel that must not be used as background (nebulae, galaxies);
        C-contiguous. Non-finite samples are never used either.
    model : str, default "polynomial"
        ``"polynomial"`` (or ``"poly"``), ``"radial_basis"`` (or ``"rbf"``), or
        ``"automatic"`` (or ``"auto"``), which chooses by cross-validation;
        case-insensitive, ``-`` and ``_`` alike.
    degree : int, default 2
        Polynomial degree, 0 to 4; the highest degree the automatic choice tries.
    ridge : float, default 1.0e-8
        Ridge regularisation of the polynomial fit; finite, at least 0.
    rbf_smoothing : float, default 0.01
        Smoothing of the radial-basis surface; finite, at least 0.
    max_control_points : int, default 192
        The most radial-basis centres, 16 to 512.
    allow_radial_basis : bool, default False
        Whether the automatic choice may pick a radial-basis surface.
    minimum_improvement : float, default 0.12
        Relative validation improvement the automatic choice needs to prefer the more
        flexible model, 0 to 0.75. Candidates are cross-validated with the fit's
        residual rejection.
    samples_per_axis : int, default 12
        Sample boxes along each axis, 3 to 512.
    sample_radius : int or None, default None
        Half-side of a sample box in pixels, at least 1; ``None`` derives it from the image
        size.
    search_steps : int, default 4
        Steps, 0 to 64, of the local search that moves each box towards a darker, quieter
        spot nearby.
    sample_rejection_sigma : float, default 3.5
        Rejection threshold for noisy sample boxes; finite and positive.
    fit_rejection_sigma : float, default 3.0
        Rejection threshold for residual outliers of the fit, in the larger of the
        residuals' spread and the sample's own noise; finite and positive.
    fit_rejection_iterations : int, default 3
        Rounds of residual rejection, 0 to 16. A round that does not bring the
        surface closer to the samples it keeps is undone and ends the rejection.
    border_fraction : float, default 0.03
        Fraction of each side left unsampled, at least 0 and below 0.45.

    Returns
    -------
    BackgroundModel

    Raises
    ------
    ValueError
        "background model must be automatic, polynomial, or radial_basis", "background mask
        must have shape (height, width)", "background mask must be C-contiguous", "image
        arrays must have shape (height, width) or (height, width, 3)", "image arrays must
        be C-contiguous".
    TypeError
        ``image`` not a float32 array or ``mask`` not a bool array.
    EngineError
        An option out of range ("invalid background configuration: ..."), an empty image
        ("invalid image: ..."), "not enough usable background samples: found <n>, need at
        least <m>", or "background surface fit is singular".
    """

# ---- Satellites ---------------------------------------------------------------------------

@final
class TrackSample:
    """One time-tagged topocentric prediction sample."""

    @property
    def pixel(self) -> tuple[float, float] | None:
        """0-indexed pixel position, or ``None`` below the elevation cutoff or on the far hemisphere of the projection."""
    @property
    def time_unix(self) -> float:
        """UTC time as Unix seconds."""
    @property
    def ra_deg(self) -> float:
        """Right ascension, degrees."""
    @property
    def dec_deg(self) -> float:
        """Declination, degrees."""
    @property
    def elevation_deg(self) -> float:
        """Elevation above the horizon, degrees."""
    @property
    def range_km(self) -> float:
        """Distance from the observer, kilometres."""
    @property
    def sunlight_fraction(self) -> float:
        """Fraction of the solar disk visible from the satellite, 0 to 1."""

@final
class SatelliteTrack:
    """A predicted satellite crossing. This is a prediction from orbital elements, never a pixel detection."""

    @property
    def name(self) -> str:
        """The object name of the element set."""
    @property
    def label(self) -> str:
        """Human-readable identity, e.g. ``"ISS (ZARYA) [25544]"``."""
    @property
    def norad_id(self) -> int | None:
        """NORAD catalog number, when known."""
    @property
    def cospar_id(self) -> str | None:
        """International designator, when known."""
    @property
    def source(self) -> str:
        """Where the element set came from."""
    @property
    def element_epoch_unix(self) -> float:
        """Epoch of the element set, Unix seconds."""
    @property
    def element_age_s(self) -> float:
        """Signed seconds between element epoch and exposure midpoint."""
    @property
    def sample_interval_s(self) -> float:
        """Seconds between samples."""
    @property
    def samples(self) -> list[TrackSample]:
        """The samples along the crossing; new objects at each read."""
    @property
    def clipped_segments(self) -> list[tuple[tuple[float, float], tuple[float, float]]]:
        """In-image path as ``((x0, y0), (x1, y1))`` segments."""
    @property
    def max_elevation_deg(self) -> float:
        """Highest elevation during the exposure, degrees."""
    @property
    def max_sunlight_fraction(self) -> float:
        """Largest sunlit fraction during the exposure."""
    @property
    def max_apparent_rate_arcsec_per_s(self) -> float | None:
        """Fastest apparent motion, arcseconds per second."""
    @property
    def max_pixel_rate_px_per_s(self) -> float | None:
        """Fastest motion across the image, pixels per second."""
    @property
    def clipped_length_px(self) -> float:
        """Length of the in-image path, pixels."""

@final
class TrackSearchResult:
    """Predicted tracks plus catalog accounting for one exposure."""

    @property
    def tracks(self) -> list[SatelliteTrack]:
        """Highest-elevation track first."""
    @property
    def elements_considered(self) -> int:
        """Element sets in the catalog, stale, failed and dropped ones included."""
    @property
    def propagation_failures(self) -> int:
        """Element sets the propagator could not evaluate."""
    @property
    def stale_elements(self) -> int:
        """Records outside ``max_element_age_s``, reported instead of silently extrapolated."""

@final
class SatelliteCatalog:
    """Parsed OMM or TLE satellite orbital elements with source provenance.

    Made by :meth:`open`, :meth:`from_omm_json`, :meth:`from_tle_text`,
    :meth:`fetch_celestrak` or :meth:`resolve`; ``len()`` is the number of element sets.
    Failures raise ``OSError`` (a file that cannot be read), ``ValueError`` (invalid
    input) or ``RuntimeError`` (downloads, caches, propagation).
    """

    @staticmethod
    def open(path: str | os.PathLike[str]) -> SatelliteCatalog:
        """Open a local element file: CCSDS OMM JSON or two-/three-line TLE.

        Parameters
        ----------
        path : str or os.PathLike
            The element file; its path becomes :attr:`source`.

        Raises
        ------
        OSError
            "failed to read <path>: ..."; ``FileNotFoundError`` when no file is there.
        ValueError
            "failed to parse satellite elements from <source>: ...", "satellite element
            source contains no records: <source>".
        """
    @staticmethod
    def from_omm_json(text: str, source: str = "inline") -> SatelliteCatalog:
        """Parse OMM JSON text (an array or a single object).

        Parameters
        ----------
        text : str
            The JSON text.
        source : str, default "inline"
            The provenance name kept in :attr:`source`.

        Raises
        ------
        ValueError
            "failed to parse satellite elements from <source>: ...", or no records.
        """
    @staticmethod
    def from_tle_text(text: str, source: str = "inline") -> SatelliteCatalog:
        """Parse two- or three-line TLE text.

        Parameters
        ----------
        text : str
            The TLE lines.
        source : str, default "inline"
            The provenance name kept in :attr:`source`.

        Raises
        ------
        ValueError
            "failed to parse satellite elements from <source>: ...", or no records.
        """
    @staticmethod
    def fetch_celestrak(cache_dir: str | os.PathLike[str] | None = None) -> SatelliteCatalog:
        """Download (or reuse a cached copy of) CelesTrak's current active-satellite OMM set.

        The cache refreshes at most every two hours and falls back to the newest previously
        validated snapshot when a refresh fails; inspect :attr:`cache_state` and
        :attr:`warning` afterwards. CelesTrak rate-limits repeated downloads, so reuse one
        cache directory. Not suitable for historical images: open a file of
        epoch-appropriate elements for those.

        Parameters
        ----------
        cache_dir : str or os.PathLike or None, default None
            The cache directory; ``None`` is the user cache folder.

        Raises
        ------
        RuntimeError
            No download succeeded and no cached snapshot exists.
        KeyboardInterrupt
            Ctrl-C stops a transfer or a lock wait.
        """
    @staticmethod
    def resolve(
        time: float | str | datetime.datetime,
        cache_dir: str | os.PathLike[str] | None = None,
    ) -> SatelliteCatalog:
        """Resolve the epoch-appropriate element set for an image time.

        Cascades across providers so that callers never orchestrate them: recent times use
        CelesTrak's current active set, older times the Vantu satellite mirror with IAU
        SatChecker as fallback. A recent time may refresh CelesTrak, which rate-limits
        repeated downloads, so reuse one cache directory. Inspect :attr:`provider`,
        :attr:`cache_state` and :attr:`warning` afterwards.

        Parameters
        ----------
        time : float or str or datetime.datetime
            Unix seconds, an RFC 3339 string or a timezone-aware datetime; the exposure
            midpoint.
        cache_dir : str or os.PathLike or None, default None
            The cache directory; ``None`` is the user cache folder.

        Raises
        ------
        ValueError
            "naive datetime is ambiguous; pass a timezone-aware datetime, an RFC 3339
            string, or Unix seconds", "expected Unix seconds, an RFC 3339 string, or a
            timezone-aware datetime", or an unreadable time text.
        RuntimeError
            No provider could supply elements for the time.
        """
    def tracks_in_footprint(
        self,
        wcs: Wcs,
        width: int,
        height: int,
        *,
        start: float | str | datetime.datetime,
        duration_s: float,
        latitude: float | None = None,
        longitude: float | None = None,
        altitude_m: float = 0.0,
        observer_itrf: tuple[float, float, float] | None = None,
        sample_interval_s: float = 1.0,
        coarse_interval_s: float = 10.0,
        min_elevation_deg: float = 0.0,
        max_element_age_s: float | None = ...,
    ) -> TrackSearchResult:
        """Predict which satellites crossed the solved image while the shutter was open.

        The exposure must be one continuous shutter-open interval (never a stack's total
        integration).

        Parameters
        ----------
        wcs : Wcs
            The image's plate solution.
        width, height : int
            The image size in pixels.
        start : float or str or datetime.datetime
            The exposure start: Unix seconds, an RFC 3339 string, or a timezone-aware
            datetime.
        duration_s : float
            The exposure length, seconds.
        latitude, longitude : float or None, default None
            The observer, degrees, east-positive; give both, or ``observer_itrf``.
        altitude_m : float, default 0.0
            The observer's height above the WGS-84 ellipsoid, metres.
        observer_itrf : tuple (x, y, z) or None, default None
            The observer as an ITRF position in metres, in place of latitude and longitude.
        sample_interval_s : float, default 1.0
            Seconds between the samples of a track.
        coarse_interval_s : float, default 10.0
            Seconds between the coarse search steps.
        min_elevation_deg : float, default 0.0
            Samples below this elevation get no pixel.
        max_element_age_s : float or None, default 604800 (seven days)
            Element sets whose epoch lies further than this from the exposure midpoint are
            counted in :attr:`TrackSearchResult.stale_elements` instead of propagated;
            ``None`` permits unlimited extrapolation.

        Returns
        -------
        TrackSearchResult

        Raises
        ------
        ValueError
            "an observer location is required: pass latitude and longitude, or
            observer_itrf=(x, y, z) meters", "pass either latitude and longitude together,
            or observer_itrf, not a mixture", "invalid UTC timestamp ...", "invalid
            single exposure: duration must be a positive finite number of seconds",
            "invalid observer location: ...", or an option out of range ("invalid track
            options: sample interval must be a positive finite number of seconds", "...
            minimum elevation must be between -90 and 90 degrees", "... image dimensions
            must be non-zero").
        TypeError
            ``wcs`` is not a :class:`Wcs`.
        """
    def __len__(self) -> int:
        """Number of element sets."""
    @property
    def source(self) -> str:
        """Element source provenance (file path, URL, or caller-supplied name)."""
    @property
    def retrieved_at_unix(self) -> float | None:
        """When the element set was retrieved, as Unix seconds, if known."""
    @property
    def provider(self) -> str | None:
        """The provider that served the elements after :meth:`resolve` or :meth:`fetch_celestrak`.

        ``"celestrak-active"``, ``"vantu-mirror"`` or ``"iau-satchecker"``; ``None`` for
        file- or text-backed catalogs.
        """
    @property
    def cache_state(self) -> str | None:
        """How the cache served the elements after :meth:`resolve` or :meth:`fetch_celestrak`.

        ``"fresh"``, ``"downloaded"``, ``"stale-fallback"`` or ``"cache-only"``; ``None``
        for file- or text-backed catalogs.
        """
    @property
    def cache_path(self) -> Path | None:
        """The cache file the elements were read from; ``None`` for file- or text-backed catalogs."""
    @property
    def warning(self) -> str | None:
        """A non-fatal problem from the last refresh, for example the reason a stale fallback was used; ``None`` when there was none."""

# ---- Colour calibration and composition ---------------------------------------------------

def combine_rgb(
    red: NDArray[np.float32],
    green: NDArray[np.float32],
    blue: NDArray[np.float32],
    *,
    luminance_mode: str = "native",
    normalization: str = "percentile",
    black_percentile: float = 0.001,
    white_percentile: float = 0.995,
    normalization_samples: int = 1000000,
    crop: str = "none",
) -> NDArray[np.float32]:
    """Combine mono red, green, and blue stacks into one RGB image.

    Parameters
    ----------
    red, green, blue : numpy.ndarray of float32, shape (height, width)
        Aligned mono stacks of one size.
    luminance_mode : str, default "native"
        ``"native"`` keeps the composed channels as they are; ``"super"`` scales the
        triplet to a synthetic luminance of R + G + B, which may exceed one
        (case-insensitive).
    normalization : str, default "percentile"
        ``"percentile"`` maps each channel between its black and white percentiles onto
        [0, 1]; ``"none"`` takes it as it is (case-insensitive).
    black_percentile, white_percentile : float, default 0.001 and 0.995
        The percentiles (fractions) of the percentile normalization.
    normalization_samples : int, default 1000000
        The most samples of each channel read to find the percentiles.
    crop : str, default "none"
        ``"none"``, ``"bounds"`` or ``"inscribed"``: keep only the region every channel
        covers (see :func:`crop_report`); case-insensitive.

    Returns
    -------
    numpy.ndarray of float32, shape (height, width, 3)
        Of the cropped size when ``crop`` is not ``"none"``.

    Raises
    ------
    ValueError
        "luminance_mode must be 'native' or 'super'", "normalization must be 'none' or
        'percentile'", "crop must be 'none', 'bounds', or 'inscribed'", or an array of the
        wrong shape.
    TypeError
        An input that is not a float32 array.
    EngineError
        The composition failed ("color composition error: ..."), for example inputs of
        different sizes or with more than one channel.
    """

def combine_lrgb(
    luminance: NDArray[np.float32],
    red: NDArray[np.float32],
    green: NDArray[np.float32],
    blue: NDArray[np.float32],
    *,
    luminance_weight: float = 1.0,
    luminance_mode: str = "replace",
    normalization: str = "percentile",
    black_percentile: float = 0.001,
    white_percentile: float = 0.995,
    normalization_samples: int = 1000000,
    crop: str = "none",
) -> NDArray[np.float32]:
    """Combine a luminance stack with RGB channels into an LRGB image.

    Parameters
    ----------
    luminance, red, green, blue : numpy.ndarray of float32, shape (height, width)
        Aligned mono stacks of one size.
    luminance_weight : float, default 1.0
        Weight of L in ``"replace"`` mode; 0 gives the plain RGB composition.
    luminance_mode : str, default "replace"
        ``"replace"`` swaps in a weighted L as the output luminance; ``"super"`` targets the
        additive L + R + G + B, which may exceed one (case-insensitive).
    normalization, black_percentile, white_percentile, normalization_samples, crop
        As in :func:`combine_rgb`.

    Returns
    -------
    numpy.ndarray of float32, shape (height, width, 3)

    Raises
    ------
    ValueError
        "luminance_mode must be 'replace' or 'super'", "luminance_weight only applies when
        luminance_mode='replace'", and the errors of :func:`combine_rgb`.
    EngineError
        The composition failed.
    """

def combine_narrowband(
    ha: NDArray[np.float32],
    oiii: NDArray[np.float32],
    sii: NDArray[np.float32] | None = None,
    *,
    palette: str = "sho",
    normalization: str = "percentile",
    black_percentile: float = 0.001,
    white_percentile: float = 0.995,
    normalization_samples: int = 1000000,
    foraxx_target_median: float = 0.2,
    foraxx_shadows_clip: float = ...,
    crop: str = "none",
) -> NDArray[np.float32]:
    """Map narrowband stacks (Ha/OIII, optionally SII) onto an RGB palette.

    Parameters
    ----------
    ha, oiii : numpy.ndarray of float32, shape (height, width)
        Aligned H-alpha and OIII stacks.
    sii : numpy.ndarray of float32 or None, default None
        The SII stack; required by every palette but HOO and Foraxx-HOO, refused by those.
    palette : str, default "sho"
        ``"SHO"``, ``"SOH"``, ``"HSO"``, ``"HOS"``, ``"OSH"``, ``"OHS"`` or ``"HOO"``,
        which assign each stack to output channels, or ``"Foraxx-SHO"`` and
        ``"Foraxx-HOO"`` (also written without the hyphen), which stretch each stack with an
        automatic midtone curve and blend them for display; case-insensitive.
    normalization, black_percentile, white_percentile, normalization_samples, crop
        As in :func:`combine_rgb`.
    foraxx_target_median : float, default 0.2
        Median the Foraxx palettes' midtone curve aims at.
    foraxx_shadows_clip : float, default -2.8
        Shadow clipping point of the Foraxx curve in robust sigmas from the median, zero
        or negative.

    Returns
    -------
    numpy.ndarray of float32, shape (height, width, 3)

    Raises
    ------
    ValueError
        "palette must be SHO, SOH, HSO, HOS, OSH, OHS, HOO, Foraxx-SHO, or Foraxx-HOO", a
        palette that needs SII without it, "<palette> does not use an SII channel", and the
        errors of :func:`combine_rgb`.
    EngineError
        The composition failed.
    """

def crop_report(channels: dict[str, NDArray[np.float32]], *, crop: str = "inscribed") -> dict[str, Any]:
    """Measure what each aligned mono channel covers, and the region a crop keeps.

    Parameters
    ----------
    channels : dict of str to numpy.ndarray of float32
        Channel name to its stack, ``(height, width)`` or ``(height, width, 3)``; all share
        one grid. A pixel is covered by a channel when all its samples are finite.
    crop : str, default "inscribed"
        ``"bounds"`` (the bounding box of the pixels every channel covers),
        ``"inscribed"`` (the largest rectangle all of whose pixels every channel covers)
        or ``"none"`` (the whole grid); case-insensitive.

    Returns
    -------
    dict
        ``grid`` ``(width, height)``; ``region`` ``(x, y, width, height)``, the kept
        region; ``retained_fraction``; ``channels``, one dict per channel with ``name``,
        ``region`` (its covered box), ``covered_pixels``, ``center_offset`` ``(dx, dy)``
        from the channels' common centre (the median of the box centres; measured only
        with three channels or more), ``center_offset_pixels`` and ``off_center`` (True
        when the offset exceeds the larger of 32 pixels and 2 % of the larger grid side,
        the mark of a pointing error).

    Raises
    ------
    ValueError
        "crop must be 'none', 'bounds', or 'inscribed'".
    TypeError
        ``channels`` not a dict, or a value not a float32 array.
    EngineError
        Channels of different sizes, or nothing covered by every channel.
    """

@final
class ColorCalibration:
    """Photometric colour calibration fitted by :func:`calibrate_color`."""

    def apply(self, image: NDArray[np.float32]) -> NDArray[np.float32]:
        """Return a calibrated copy of a linear ``(height, width, 3)`` image.

        Parameters
        ----------
        image : numpy.ndarray of float32, shape (height, width, 3)
            The image the calibration was fitted on, or one of the same camera and filters.

        Raises
        ------
        ValueError
            "color composition error: colour calibration needs a three-channel image", or
            an array of the wrong shape.
        """
    @property
    def gains(self) -> tuple[float, float, float]:
        """Multipliers for R, G, B; green's is 1."""
    @property
    def offsets(self) -> tuple[float, float, float]:
        """Offsets added after the gains, neutralizing the background."""
    @property
    def background(self) -> tuple[float, float, float]:
        """Each channel's sky median before calibration."""
    @property
    def red_fit(self) -> dict[str, float | int]:
        """The line of ``-2.5 log10(R / G)`` against Gaia BP - RP: ``intercept``, ``slope``, ``scatter`` and ``stars``."""
    @property
    def blue_fit(self) -> dict[str, float | int]:
        """The line of ``-2.5 log10(B / G)`` against Gaia BP - RP: ``intercept``, ``slope``, ``scatter`` and ``stars``."""
    @property
    def white_bp_rp(self) -> float:
        """The BP - RP colour rendered neutral."""
    @property
    def aperture_radius(self) -> float:
        """Radius in pixels of the photometric aperture that was used."""
    @property
    def aperture_correction(self) -> tuple[float, float, float]:
        """Flux correction factors (R, G, B) relative to green; green's is 1."""
    @property
    def stars_offered(self) -> int:
        """Gaia rows whose position fell inside the image."""
    @property
    def stars_measured(self) -> int:
        """Isolated stars whose photometry was measured cleanly."""

def gaia_photometry_cone(
    ra: float,
    dec: float,
    radius_deg: float,
    max_mag: float = 15.0,
) -> list[dict[str, float | None]]:
    """Fetch Gaia DR3 photometry within ``radius_deg`` of ``(ra, dec)`` from the ESA Gaia archive.

    A wide field can take several minutes; keep the result for reuse. Ctrl-C stops the
    query.

    Parameters
    ----------
    ra, dec : float
        Centre, degrees.
    radius_deg : float
        Radius, degrees.
    max_mag : float, default 15.0
        Faintest G magnitude.

    Returns
    -------
    list of dict
        ``ra``, ``dec`` (J2016.0, degrees), ``pmra``, ``pmdec`` (mas/yr), ``g``, ``bp``,
        ``rp`` and ``ruwe``; absent values are ``None``.

    Raises
    ------
    RuntimeError
        The archive could not be reached or answered with an error.
    """

def gaia_photometry_catalog_cone(
    path: str | os.PathLike[str], ra: float, dec: float, radius_deg: float, max_mag: float = 15.0
) -> list[dict[str, float | None]]:
    """Read Gaia DR3 photometry within ``radius_deg`` of ``(ra, dec)`` from an offline catalog.

    Parameters
    ----------
    path : str or os.PathLike
        The offline catalog ``stars-gaia-photometry.bin``, from :func:`fetch_catalogs`.
    ra, dec : float
        Centre, degrees.
    radius_deg : float
        Radius, degrees.
    max_mag : float, default 15.0
        Faintest G magnitude.

    Returns
    -------
    list of dict
        Like :func:`gaia_photometry_cone`'s, but with positions already at the catalog's
        epoch, so ``pmra`` and ``pmdec`` are ``None``, and the colour as ``bp_rp``
        (``None`` when Gaia's is missing or its astrometry is unreliable).

    Raises
    ------
    FileNotFoundError
        "photometry catalog <path> does not exist".
    ValueError
        The catalog cannot be read: "photometry catalog <path>: ...".
    """

def calibrate_color(
    image: NDArray[np.float32],
    wcs: Wcs,
    gaia: Sequence[dict[str, Any]],
    *,
    epoch: float | None = None,
    white_bp_rp: float = ...,
    aperture_radius: float | None = None,
    neutralize_background: bool = True,
) -> ColorCalibration:
    """Fit photometric colour calibration for a linear ``(height, width, 3)`` image against Gaia DR3 star colours.

    Use the result's :meth:`ColorCalibration.apply` to calibrate the image.

    Parameters
    ----------
    image : numpy.ndarray of float32, shape (height, width, 3)
        The linear colour stack.
    wcs : Wcs
        The image's astrometric solution.
    gaia : list of dict
        As :func:`gaia_photometry_cone` or :func:`gaia_photometry_catalog_cone` returns:
        ``ra``, ``dec`` and ``g`` are required; a ``bp_rp`` key is used in place of ``bp``
        and ``rp``; ``pmra``, ``pmdec`` and ``ruwe`` are optional.
    epoch : float or None, default None
        The observation's Julian year, for proper motion; ``None`` applies none
        (J2016.0).
    white_bp_rp : float, default SOLAR_BP_RP
        The Gaia BP - RP colour rendered neutral (the Sun's by default); it must lie within
        the colours of the stars the fits kept.
    aperture_radius : float or None, default None
        Photometric aperture radius in pixels; ``None`` derives it from the measured
        FWHM.
    neutralize_background : bool, default True
        Whether the offsets make the sky neutral.

    Returns
    -------
    ColorCalibration

    Raises
    ------
    ValueError
        "every Gaia row needs a <key> value" (``ra``, ``dec`` or ``g``), "image arrays
        must have shape (height, width) or (height, width, 3)", or a failed calibration as
        "color composition error: ...", for example "colour calibration needs a
        three-channel image", no star of ``gaia`` in the image, too few measurable stars or
        a ``white_bp_rp`` outside the fitted stars' colours.
    TypeError
        ``wcs`` not a :class:`Wcs`, or a ``gaia`` item not a dict.
    """

# ---- Deconvolution and image operations ---------------------------------------------------

def deconvolve(
    image: NDArray[np.float32],
    *,
    psf_fwhm: float,
    iterations: int = 4,
    amount: float = 0.35,
    noise_fraction: float = 0.001,
    max_correction: float = 2.0,
    masked: bool = False,
) -> NDArray[np.float32]:
    """Apply conservative damped Richardson-Lucy restoration to a linear image.

    The input array is read in place while the GIL is released; do not mutate it from
    another thread until the call returns.

    Parameters
    ----------
    image : numpy.ndarray of float32, shape (height, width) or (height, width, 3)
        The linear image.
    psf_fwhm : float
        FWHM of the Gaussian PSF, pixels; 0.25 to 100.
    iterations : int, default 4
        Richardson-Lucy iterations, 1 to 50.
    amount : float, default 0.35
        How much of the restoration is blended into the input, 0 to 1 (0 returns a copy).
    noise_fraction : float, default 0.001
        Noise level as a fraction of each channel's range, 0 to 0.25: updates are damped
        where the estimate already explains the image to within it.
    max_correction : float, default 2.0
        Clamp of the per-pixel correction ratio (to ``1 / max_correction`` ..
        ``max_correction``), 1 to 100.
    masked : bool, default False
        With ``True``, non-finite samples (such as ``NaN`` registration borders) are
        treated as a fixed missing-data mask and stay non-finite in the output; otherwise
        any non-finite sample raises :class:`EngineError`.

    Returns
    -------
    numpy.ndarray of float32
        Of the input's shape.

    Raises
    ------
    EngineError
        "invalid deconvolution request: ..." with the failed check, for example
        "iterations must be in 1..=50", or non-finite samples without ``masked``.
    ValueError
        An array of the wrong shape or not C-contiguous.
    """

def gaussian_blur(
    image: NDArray[np.uint8] | NDArray[np.float32],
    sigma: float,
    *,
    ksize: int = 0,
    border: str = "reflect101",
) -> NDArray[Any]:
    """Gaussian blur with exactly specified kernels and arithmetic.

    A ``uint8`` image takes the fixed-point path (coefficients in 1/256 steps), a
    ``float32`` image the floating-point path.

    Parameters
    ----------
    image : numpy.ndarray of uint8 or float32, shape (height, width)
        C-contiguous.
    sigma : float
        Standard deviation, pixels; finite and greater than zero.
    ksize : int, default 0
        Odd kernel size, or 0 to derive it from sigma: ``round(6*sigma + 1) | 1`` for
        uint8, ``round(8*sigma + 1) | 1`` for float32. The kernel's radius (``ksize // 2``)
        may be at most 16 times the image's larger side.
    border : str, default "reflect101"
        ``"replicate"``, ``"reflect"`` or ``"reflect101"`` (case-insensitive).

    Returns
    -------
    numpy.ndarray
        Of the input's dtype and shape.

    Raises
    ------
    ValueError
        "border must be replicate, reflect, or reflect101", "ksize must be odd (or 0 for
        auto)", "sigma must be finite and greater than zero", "image must be a uint8 or
        float32 array of shape (height, width)", "image arrays must be C-contiguous", and
        for a kernel of a larger radius "sigma must be at most …" or "ksize must be at
        most …", with the largest value the image accepts.
    """

def median_blur3(image: NDArray[np.uint8]) -> NDArray[np.uint8]:
    """3x3 median blur on a ``uint8`` image of shape (height, width) (kernel size 3, edges replicated).

    Parameters
    ----------
    image : numpy.ndarray of uint8, shape (height, width)
        C-contiguous.

    Raises
    ------
    TypeError
        "'<type>' object cannot be converted to 'numpy.ndarray[uint8]'".
    ValueError
        "image arrays must have shape (height, width)", "image arrays must be C-contiguous".
    """

def canny(image: NDArray[np.uint8], low: int, high: int) -> NDArray[np.uint8]:
    """Canny edge detection (Sobel aperture 3, L1 gradient) with hysteresis between the integer thresholds ``low`` and ``high``.

    Parameters
    ----------
    image : numpy.ndarray of uint8, shape (height, width)
    low, high : int
        The hysteresis thresholds.

    Returns
    -------
    numpy.ndarray of uint8
        The edge map, edges at 255.

    Raises
    ------
    TypeError, ValueError
        As for :func:`median_blur3`.
    """

def otsu_threshold(image: NDArray[np.uint8]) -> int:
    """Otsu threshold of a ``uint8`` image of shape (height, width).

    Parameters
    ----------
    image : numpy.ndarray of uint8, shape (height, width)
        C-contiguous.

    Raises
    ------
    TypeError, ValueError
        As for :func:`median_blur3`.
    """

def otsu_binary(image: NDArray[np.uint8]) -> NDArray[np.uint8]:
    """Binarize a ``uint8`` image with its Otsu threshold: samples above the threshold become 255, all others 0.

    Parameters
    ----------
    image : numpy.ndarray of uint8, shape (height, width)
        C-contiguous.

    Raises
    ------
    TypeError, ValueError
        As for :func:`median_blur3`.
    """

def erode(
    image: NDArray[np.uint8],
    *,
    shape: str = "ellipse",
    ksize: int = 3,
    border: str = "ignore",
) -> NDArray[np.uint8]:
    """Binary erosion (minimum filter) of a ``uint8`` image.

    Parameters
    ----------
    image : numpy.ndarray of uint8, shape (height, width)
    shape : str, default "ellipse"
        Structuring element: ``"rect"``, ``"ellipse"`` or ``"cross"`` (case-insensitive).
    ksize : int, default 3
        Odd size of the structuring element, at most ``2 * max(width, height) + 1``.
    border : str, default "ignore"
        ``"ignore"`` (samples outside the image never change the result), ``"replicate"``,
        ``"reflect"`` or ``"reflect101"`` (case-insensitive).

    Raises
    ------
    ValueError
        "shape must be rect, ellipse, or cross", "border must be ignore, replicate, reflect,
        or reflect101", "ksize must be odd", "ksize must not exceed 2 * max(width, height) +
        1", and the array errors of :func:`median_blur3`.
    """

def dilate(
    image: NDArray[np.uint8],
    *,
    shape: str = "ellipse",
    ksize: int = 3,
    border: str = "ignore",
) -> NDArray[np.uint8]:
    """Binary dilation (maximum filter) of a ``uint8`` image.

    Parameters
    ----------
    image : numpy.ndarray of uint8, shape (height, width)
    shape : str, default "ellipse"
        Structuring element: ``"rect"``, ``"ellipse"`` or ``"cross"`` (case-insensitive).
    ksize : int, default 3
        Odd size of the structuring element, at most ``2 * max(width, height) + 1``.
    border : str, default "ignore"
        ``"ignore"`` (samples outside the image never change the result), ``"replicate"``,
        ``"reflect"`` or ``"reflect101"`` (case-insensitive).

    Raises
    ------
    ValueError
        As for :func:`erode`.
    """

def find_contours(image: NDArray[np.uint8]) -> list[NDArray[np.int32]]:
    """The external contours of the non-zero regions of a ``uint8`` image.

    Straight runs are reduced to their end points.

    Parameters
    ----------
    image : numpy.ndarray of uint8, shape (height, width)
        Non-zero samples are foreground.

    Returns
    -------
    list of numpy.ndarray of int32, shape (n, 2)
        Points in ``(x, y)`` order.
    """

def contour_area(contour: NDArray[np.int32]) -> float:
    """The polygon area of a contour by Green's theorem over the pixel centres (not a pixel count).

    Parameters
    ----------
    contour : numpy.ndarray of int32, shape (n, 2)
        Points in ``(x, y)`` order, as :func:`find_contours` gives them.

    Raises
    ------
    ValueError
        "contour must be an int32 array of shape (n, 2)", "contour arrays must be
        C-contiguous".
    """

def dt_filter(
    guide: NDArray[np.float32],
    src: NDArray[np.float32],
    sigma_spatial: float,
    sigma_color: float,
    *,
    num_iters: int = 3,
) -> NDArray[np.float32]:
    """Edge-aware smoothing of ``src`` guided by ``guide`` with the domain transform filter in its normalized-convolution form.

    Parameters
    ----------
    guide, src : numpy.ndarray of float32, shape (height, width)
        Of the same shape.
    sigma_spatial : float
        Spatial extent, pixels; finite and at least 0.
    sigma_color : float
        Range extent, in sample units; finite and greater than 0.
    num_iters : int, default 3
        Iterations, 1 to 64.

    Raises
    ------
    ValueError
        "guide and src must have the same shape", "num_iters must be at least 1",
        "num_iters must be at most 64", "sigma_spatial must be finite and at least 0",
        "sigma_color must be finite and greater than 0".
    """

def remove_structures(
    image: NDArray[np.float64],
    *,
    layers: int = 4,
    method: str = "filtered",
) -> NDArray[np.float64]:
    """Remove large-scale structure from a ``float64`` image and return the small-scale residual (stars plus noise).

    Parameters
    ----------
    image : numpy.ndarray of float64, shape (height, width)
    layers : int, default 4
        Structure layers removed, at most 63.
    method : str, default "filtered"
        ``"filtered"`` uses a Gaussian pyramid for the first three layers and edge-aware
        domain-transform filtering for deeper layers; ``"atrous"`` the a trous B3-spline
        wavelet transform (case-insensitive).

    Raises
    ------
    ValueError
        "method must be filtered or atrous", "layers must be at most 63".
    """

def stretch(
    image: NDArray[np.float32],
    *,
    model: str = "percentile-asinh",
    color_strategy: str = "linked",
    max_analysis_samples: int = 200000,
    black: float = 0.0,
    white: float = 1.0,
    strength: float = 10.0,
    black_percentile: float = 0.01,
    white_percentile: float = 0.995,
    shadows: float = 0.0,
    midtone: float = 0.5,
    highlights: float = 1.0,
    stretch_factor: float = 1.0,
    local_intensity: float = 0.0,
    symmetry_point: float = 0.0,
    protect_shadows: float = 0.0,
    protect_highlights: float = 1.0,
    target_median: float = 0.2,
    shadows_clip: float = ...,
) -> NDArray[np.float32]:
    """Stretch a linear image with the selected model and color strategy.

    The models expect data scaled to [0, 1]: divide a stack in ADU by its full scale (for
    example 65535 for 16-bit frames) first, or the curves return all 0 or all 1. The input
    array is read in place while the GIL is released; do not mutate it from another thread
    until the call returns.

    Parameters
    ----------
    image : numpy.ndarray of float32, shape (height, width) or (height, width, 3)
        The linear image in [0, 1].
    model : str, default "percentile-asinh"
        ``"identity"``, ``"linear"`` (``black``, ``white``), ``"asinh"`` (``black``,
        ``white``, ``strength``), ``"percentile-asinh"`` (``black_percentile``,
        ``white_percentile``, ``strength``), ``"mtf"`` (``shadows``, ``midtone``,
        ``highlights``), ``"ghs"`` (``stretch_factor``, ``local_intensity``,
        ``symmetry_point``, ``protect_shadows``, ``protect_highlights``, ``black``,
        ``white``) or ``"auto-mtf"`` (``target_median``, ``shadows_clip``);
        case-insensitive. Keywords a model does not use are ignored.
    color_strategy : str, default "linked"
        ``"linked"`` (one curve for all channels), ``"unlinked"`` (one per channel) or
        ``"luminance-preserving"`` (one curve on the luminance of a three-channel image,
        the colour kept by scaling); case-insensitive.
    max_analysis_samples : int, default 200000
        The most samples read to analyse the image.
    black, white : float, default 0.0 and 1.0
        Input black and white points of the linear, asinh and GHS models.
    strength : float, default 10.0
        Asinh stretch strength.
    black_percentile, white_percentile : float, default 0.01 and 0.995
        Percentiles (fractions) that set the black and white points of percentile-asinh.
    shadows, midtone, highlights : float, default 0.0, 0.5 and 1.0
        The midtone transfer function's points.
    stretch_factor, local_intensity, symmetry_point : float, default 1.0, 0.0 and 0.0
        The generalised hyperbolic stretch's strength S (above 0, at most 20), local
        intensity b (-5 to 15) and symmetry point SP.
    protect_shadows, protect_highlights : float, default 0.0 and 1.0
        The points LP and HP below and above which the generalised hyperbolic stretch is
        linear; 0 <= LP <= SP <= HP <= 1.
    target_median : float, default 0.2
        Where auto-mtf puts the image's median, between 0 and 1.
    shadows_clip : float, default -2.8
        Shadow clipping point of auto-mtf in robust sigmas from the median, zero or
        negative.

    Returns
    -------
    numpy.ndarray of float32
        Of the input's shape, in [0, 1].

    Raises
    ------
    ValueError
        "model must be identity, linear, asinh, percentile-asinh, mtf, ghs, or auto-mtf",
        "color_strategy must be linked, unlinked, or luminance-preserving", "image arrays
        must have shape (height, width) or (height, width, 3)", "image arrays must be
        C-contiguous".
    EngineError
        Parameters the model cannot use or an image it cannot analyse, for example "target
        median must be finite and between zero and one", "luminance-preserving stretch
        requires exactly three channels", "channel <n> contains no finite samples".
    """

# ---- Stacking -----------------------------------------------------------------------------

@final
class StackOptions:
    """Settings of a stack: normalization, rejection, registration and acceptance.

    Pass one as ``options`` to :func:`stack_fits` or the :class:`LiveStacker` openers; a
    copy is taken, so later changes cannot reach a running stack. Words are
    case-sensitive.

    Parameters
    ----------
    normalization : str, default "global"
        ``"none"``, ``"global"`` (one gain and offset per frame), ``"local"`` or
        ``"local-background"`` (``"local_background"`` too): tiled gain and offset maps.
    local_tile_size : int, default 256
        Tile side of local normalization, pixels; at least 16.
    rejection : str, default "delta-sigma"
        ``"delta-sigma"`` (``"delta_sigma"`` too): online rejection against the running
        mean; or ``"none"``.
    sigma_low, sigma_high : float, default 3.0
        Rejection thresholds below and above the mean, in sigmas.
    rejection_warmup : int, default 5
        Frames a sample must have (the reference counting as one) before rejection
        tests it; at least 2.
    rejection_minimum_sigma : float, default 1.0e-6
        Floor of the per-sample sigma of the rejection test.
    detection_sigma : float, default 4.0
        Star detection threshold for registration, in noise sigmas.
    maximum_stars : int, default 200
        Stars kept per frame for registration.
    triangle_stars : int, default 24
        Brightest stars that form the matching triangles; at least 3.
    descriptor_tolerance : float, default 0.015
        Triangle shape tolerance.
    scale_tolerance : float, default 0.08
        A triangle hypothesis must have ``|scale - 1|`` at most this; below 1.
    match_tolerance_pixels : float, default 2.5
        Radius of a star match, pixels.
    maximum_drift_pixels, maximum_drift_fraction : float, default 256.0 and 0.15
        The drift limit is the larger of ``maximum_drift_pixels`` and
        ``maximum_drift_fraction`` times the reference's larger side (600 pixels for a
        4000-pixel side).
    minimum_matches : int, default 6
        Star matches a hypothesis needs; at least 3 and at most ``maximum_stars``.
    maximum_candidates : int, default 384
        Cap on the translation and triangle hypotheses tried.
    maximum_registration_rms : float, default 2.0
        Acceptance: largest registration RMS, pixels.
    maximum_scale_deviation : float, default 0.04
        Acceptance: largest relative scale change.
    maximum_rotation_degrees : float, default 10.0
        Acceptance: largest rotation, degrees.
    minimum_overlap : float, default 0.60
        Acceptance: smallest overlap fraction with the reference.
    minimum_normalization_gain, maximum_normalization_gain : float, default 0.25 and 4.0
        Acceptance: range of the normalization gain.
    minimum_integrated_fraction : float, default 0.50
        Acceptance: smallest fraction of samples integrated after rejection.
    demosaic : str, default "vng"
        How Bayer frames are demosaiced: ``"vng"``, ``"mhc"`` or ``"bilinear"``.

    Raises
    ------
    ValueError
        "normalization must be 'none', 'global', 'local', or 'local-background', not ...",
        "rejection must be 'none' or 'delta-sigma', not ...", "demosaic must be 'vng',
        'mhc', or 'bilinear', not ...", or a value out of its range, naming its keyword:
        "registration failed: invalid registration options: ...", "stacking error: invalid
        delta-sigma options: ...", "stacking error: invalid frame acceptance criteria: ...",
        "stacking error: local normalization tile size must be at least 16 pixels: ...",
        each ending "<keyword> must be <rule>, got <value>".
    TypeError
        A positional argument, or a keyword of the wrong type.
    """

    def __new__(
        cls,
        *,
        normalization: str = "global",
        local_tile_size: int = 256,
        rejection: str = "delta-sigma",
        sigma_low: float = 3.0,
        sigma_high: float = 3.0,
        rejection_warmup: int = 5,
        rejection_minimum_sigma: float = 1.0e-6,
        detection_sigma: float = 4.0,
        maximum_stars: int = 200,
        triangle_stars: int = 24,
        descriptor_tolerance: float = 0.015,
        scale_tolerance: float = 0.08,
        match_tolerance_pixels: float = 2.5,
        maximum_drift_pixels: float = 256.0,
        maximum_drift_fraction: float = 0.15,
        minimum_matches: int = 6,
        maximum_candidates: int = 384,
        maximum_registration_rms: float = 2.0,
        maximum_scale_deviation: float = 0.04,
        maximum_rotation_degrees: float = 10.0,
        minimum_overlap: float = 0.60,
        minimum_normalization_gain: float = 0.25,
        maximum_normalization_gain: float = 4.0,
        minimum_integrated_fraction: float = 0.50,
        demosaic: str = "vng",
    ) -> StackOptions: ...
    @property
    def normalization(self) -> str:
        """``"none"``, ``"global"``, ``"local"`` or ``"local-background"``."""
    @property
    def local_tile_size(self) -> int | None:
        """The tile side of local normalization; ``None`` unless it is local."""
    @property
    def rejection(self) -> str:
        """``"none"`` or ``"delta-sigma"``."""
    @property
    def maximum_drift_pixels(self) -> float:
        """The drift limit in pixels, unless the fraction gives more."""
    @property
    def maximum_drift_fraction(self) -> float:
        """The drift limit as a fraction of the reference's larger side."""
    @property
    def demosaic(self) -> str:
        """How Bayer frames are demosaiced: ``"vng"``, ``"mhc"``, or ``"bilinear"``."""

@final
class FrameDisposition:
    """What happened to one pushed frame.

    True in a boolean context exactly when the frame was accepted. Every figure is
    ``None`` for a rejected frame (and for a path that could not be read by
    :meth:`LiveStacker.push_fits_pipelined`).
    """

    def __bool__(self) -> bool: ...
    @property
    def source(self) -> Path | None:
        """The pushed file; ``None`` for an array pushed with :meth:`LiveStacker.push`."""
    @property
    def accepted(self) -> bool:
        """Whether the frame entered the stack."""
    @property
    def reason(self) -> str | None:
        """Why the frame was rejected; ``None`` when accepted."""
    @property
    def matched_stars(self) -> int | None:
        """Stars matched by registration."""
    @property
    def registration_rms_pixels(self) -> float | None:
        """RMS of the registration residuals, pixels."""
    @property
    def registration_drift_pixels(self) -> float | None:
        """Drift of the frame against the reference, pixels."""
    @property
    def scale(self) -> float | None:
        """Scale of the registration transform."""
    @property
    def rotation_degrees(self) -> float | None:
        """Rotation of the registration transform, degrees."""
    @property
    def translation_x(self) -> float | None:
        """Translation of the registration transform along x, pixels."""
    @property
    def translation_y(self) -> float | None:
        """Translation of the registration transform along y, pixels."""
    @property
    def normalization_mean_gain(self) -> float | None:
        """Mean gain of the frame's normalization."""
    @property
    def normalization_mean_offset(self) -> float | None:
        """Mean offset of the frame's normalization."""
    @property
    def overlap_fraction(self) -> float | None:
        """Overlap with the reference, compared with ``minimum_overlap``."""
    @property
    def integrated_fraction(self) -> float | None:
        """Fraction of samples integrated, compared with ``minimum_integrated_fraction``."""
    @property
    def accepted_samples(self) -> int | None:
        """Samples integrated."""
    @property
    def rejected_samples(self) -> int | None:
        """Samples rejected by online rejection."""

@final
class PipelineReport:
    """What one pipelined run did."""

    @property
    def integrated(self) -> int:
        """Frames the accumulator took."""
    @property
    def rejected(self) -> int:
        """Frames an admission gate turned away."""
    @property
    def failed(self) -> int:
        """Paths that could not be read, or repeated one already stacked."""

@final
class StackResult:
    """The stack :func:`stack_fits` wrote."""

    @property
    def output(self) -> Path:
        """The stack file written."""
    @property
    def accepted_frames(self) -> int:
        """Frames in the stack, the reference frame included."""
    @property
    def rejected_frames(self) -> int:
        """Frames rejected by registration or an acceptance test, or set aside before it."""
    @property
    def width(self) -> int:
        """Stack width, pixels."""
    @property
    def height(self) -> int:
        """Stack height, pixels."""
    @property
    def channels(self) -> int:
        """1 or 3."""
    @property
    def reference_light(self) -> Path:
        """The light that set normalization: the stack's reference frame, or with a reference image, the channel reference."""
    @property
    def frames(self) -> list[FrameDisposition]:
        """One disposition per pushed frame, in push order.

        Without a reference image the reference frame opens the stack and is not pushed,
        so ``n`` lights give ``n - 1`` dispositions; with a reference image every light has
        one, the channel reference's first.
        """
    @property
    def rejected_samples(self) -> int:
        """Samples the rejection refused over every light, the reference frame included; each pushed frame's share is its disposition's rejected_samples."""

@final
class ReferenceScore:
    """How good a frame would be as the stack's reference; see :func:`choose_reference`."""

    @property
    def stars(self) -> int:
        """Stars detected at five sigma on the half-resolution luminance."""
    @property
    def median_star_area(self) -> float:
        """Median star area in half-resolution pixels; smaller is sharper."""
    @property
    def background(self) -> float:
        """Median sky level of the half-resolution luminance."""
    @property
    def background_variation(self) -> float:
        """How far the sky departs from flat; cloud and twilight raise it."""
    @property
    def score(self) -> float:
        """The bright stars' signal over the sky noise; higher is better."""

@final
class ReferenceChoice:
    """The reference :func:`choose_reference` chose, with every frame's score."""

    @property
    def reference_index(self) -> int:
        """The chosen frame's index in the list given."""
    @property
    def reference_path(self) -> Path:
        """The chosen frame's path."""
    @property
    def ranking(self) -> list[int]:
        """Every scored frame's index, best reference first."""
    @property
    def scores(self) -> list[ReferenceScore | None]:
        """One score per frame, in the order given; ``None`` for a frame that could not be read or scored."""

@final
class ChannelReferenceSelection:
    """The channel reference :meth:`LiveStacker.open_fits_with_reference_image_candidates` used."""

    @property
    def index(self) -> int:
        """Its index in the list given."""
    @property
    def path(self) -> Path:
        """Its path."""
    @property
    def skipped(self) -> list[tuple[int, Path, str]]:
        """``(index, path, reason)`` for each earlier light that did not align."""

@final
class StackSnapshot:
    """A copy of a live stack's linear images, from :meth:`LiveStacker.snapshot`, :meth:`LiveStacker.finish` or :meth:`LiveStacker.reintegrate`.

    Arrays are ``(height, width)`` for mono and ``(height, width, 3)`` for colour; each
    read returns a new copy.
    """

    @property
    def width(self) -> int:
        """Stack width, pixels."""
    @property
    def height(self) -> int:
        """Stack height, pixels."""
    @property
    def channels(self) -> int:
        """1 or 3."""
    @property
    def accepted_frames(self) -> int:
        """Frames in the stack."""
    @property
    def rejected_frames(self) -> int:
        """Frames turned away."""
    @property
    def image(self) -> NDArray[np.float32]:
        """Return a copy of the current linear mean as a 2D mono or HWC RGB array."""
    @property
    def variance(self) -> NDArray[np.float32]:
        """Return a copy of the per-sample variance."""
    @property
    def coverage(self) -> NDArray[np.uint32]:
        """Return a copy of the accepted-sample count map."""
    @property
    def rejected_samples(self) -> NDArray[np.uint32]:
        """Return a copy of the rejected-sample count map."""

@final
class SnrSample:
    """One reading of an accumulator, in the stack's own units. Only ratios between readings of the same stack mean anything."""

    @property
    def frames(self) -> int:
        """Frames the accumulator had taken when this was measured."""
    @property
    def noise(self) -> float:
        """Pixel-scale noise of the integration, averaged across channels."""
    @property
    def background(self) -> float:
        """Median sample, averaged across channels."""
    @property
    def signal(self) -> float:
        """How far the brightest one percent sits above the background."""
    @property
    def channel_noise(self) -> list[float]:
        """Per-channel noise: one entry for mono, three for a debayered stack."""
    @property
    def snr(self) -> float:
        """This reading's signal against its own noise.

        Correct for one depth. To compare depths, divide one signal (normally the deepest
        measured one) by each depth's noise instead. The brightest-percent statistic is
        itself lifted by noise where a stack is shallow, so reading each depth against its
        own signal flatters the early frames.
        """

def checkpoint_depths(total: int) -> list[int]:
    """The depths at which a build of ``total`` frames should measure itself (:meth:`LiveStacker.measure_depth`).

    The doubling ladder and the full set. Doubling keeps the number of measurements
    logarithmic, so a stack of five hundred frames is interrupted nine times rather than
    five hundred, and the points spread evenly on a logarithmic axis.

    Parameters
    ----------
    total : int
        The frames the build will have.

    Returns
    -------
    list of int
        Every power of two below ``total``, ascending, then ``total``: for 500 frames
        ``[1, 2, 4, 8, 16, 32, 64, 128, 256, 500]``; empty for 0.
    """

@final
class DrizzleResult:
    """A drizzled stack from :meth:`LiveStacker.reintegrate_drizzled`."""

    def write_fits(self, path: str | os.PathLike[str]) -> None:
        """Write the drizzled image as linear FITS (or XISF for a ``.xisf`` path), with the reference WCS scaled to the drizzle grid.

        Parameters
        ----------
        path : str or os.PathLike
            The output file; it must not be one of the stack's inputs or masters.

        Raises
        ------
        ValueError
            "output path must not refer to a stack input or calibration master".
        StackError
            An output name of a raster kind (PNG, JPEG, TIFF) or another refused name, or
            the write failed.
        OSError
            Before any work, an output that cannot be written where it is named:
            ``FileNotFoundError`` "cannot write <output>: folder <folder> does not exist",
            ``NotADirectoryError`` (the folder is a file), ``PermissionError`` (no file can
            be created in it) or ``IsADirectoryError`` (the output is a folder).
        """
    @property
    def width(self) -> int:
        """Drizzled width, output pixels."""
    @property
    def height(self) -> int:
        """Drizzled height, output pixels."""
    @property
    def channels(self) -> int:
        """1 or 3."""
    @property
    def scale(self) -> int:
        """Output pixels per reference pixel along each axis."""
    @property
    def accepted_frames(self) -> int:
        """Frames drizzled."""
    @property
    def rejected_frames(self) -> int:
        """Frames turned away."""
    @property
    def image(self) -> NDArray[np.float32]:
        """Return a copy of the drizzled linear mean as a 2D mono or HWC RGB array; samples no drop reached are NaN."""
    @property
    def weight(self) -> NDArray[np.float32]:
        """Return a copy of the total weight behind each output sample: drop area in output pixels times frame weight."""

@final
class MasterResult:
    """The master calibration frame :func:`build_bias`, :func:`build_dark` or :func:`build_flat` wrote."""

    @property
    def output(self) -> Path:
        """The master file written."""
    @property
    def kind(self) -> str:
        """``"bias"``, ``"dark"`` or ``"flat"``."""
    @property
    def width(self) -> int:
        """Master width, pixels."""
    @property
    def height(self) -> int:
        """Master height, pixels."""
    @property
    def channels(self) -> int:
        """1 or 3; a master of raw Bayer frames keeps one channel and records its pattern."""
    @property
    def input_frames(self) -> int:
        """Frames integrated."""
    @property
    def accepted_samples(self) -> int:
        """Input samples kept by the rejection."""
    @property
    def rejected_samples(self) -> int:
        """Input samples rejected."""
    @property
    def fallback_pixels(self) -> int:
        """Pixels where too few samples survived and the fallback centre was used."""
    @property
    def bias_subtracted(self) -> bool:
        """Whether a bias master was subtracted from the inputs."""
    @property
    def dark_subtracted(self) -> bool:
        """Whether a dark (or dark-flat) master was subtracted from the inputs."""
    @property
    def normalized(self) -> bool:
        """Whether each input was normalized before combining (flats)."""
    @property
    def exposure_seconds(self) -> float | None:
        """The master's exposure, for darks."""
    @property
    def input_statistics(self) -> list[tuple[int, int]]:
        """``(accepted, rejected)`` sample counts of each integrated input, in input order."""
    @property
    def rejected_inputs(self) -> list[tuple[Path, str]]:
        """``(path, reason)`` of each input set aside, in input order.

        The first input sets the calibration set; a later one that does not match it (another
        kind of frame, size, sensor setting or dark exposure) is left out of the master and
        the build goes on. The call then emits one ``UserWarning`` naming how many were set
        aside and the first reason.
        """

@final
class LiveStacker:
    """An incrementally updated stack: open it from a reference, push frames one at a time, then finish it.

    Frames are registered to the reference by their stars, resampled onto its grid,
    normalized and integrated with online rejection; every push returns a
    :class:`FrameDisposition`. Online rejection cannot revisit the reference and warm-up
    frames: for a batch-clipped stack call :meth:`reintegrate` (or
    :meth:`reintegrate_drizzled`) at the end. It rereads the frame files, or the scratch
    copies that :meth:`retain_frames_for_reintegration`, called before pushing, keeps.
    Only frames read from files can be reintegrated: a frame pushed as an array, or the
    reference of a stack opened with :meth:`from_array`, makes reintegration raise
    :class:`StackError`, retained or not. A stack can be checkpointed with
    :meth:`save_context` and reopened with :meth:`open_context`.

    The constructor opens a stack from a reference frame file (FITS or XISF), calibrated
    with the given masters; the reference frame is integrated as the first frame.

    Parameters
    ----------
    reference : str or os.PathLike
        The reference light frame.
    options : StackOptions or None, default None
        ``None`` takes ``StackOptions()``.
    bias, dark, flat : str or os.PathLike or None, default None
        Master calibration files (from :func:`build_bias`, :func:`build_dark`,
        :func:`build_flat`) applied to every frame read from a file.
    dark_exposure_seconds : float or None, default None
        Exposure to assume for the dark master instead of its header's; needs ``dark``.

    Raises
    ------
    ValueError
        "dark_exposure_seconds requires dark", "duplicate input path <path>".
    StackError
        A file cannot be read ("failed to read FITS frame <path>: ..."), a master does not
        suit the reference ("calibration error: ..."), or the reference cannot serve
        registration ("registration failed: ...").
    """

    def __new__(
        cls,
        reference: str | os.PathLike[str],
        *,
        options: StackOptions | None = None,
        bias: str | os.PathLike[str] | None = None,
        dark: str | os.PathLike[str] | None = None,
        flat: str | os.PathLike[str] | None = None,
        dark_exposure_seconds: float | None = None,
    ) -> LiveStacker: ...
    @staticmethod
    def from_array(reference: NDArray[np.float32], *, options: StackOptions | None = None) -> LiveStacker:
        """Open a stack from prepared pixels: a linear, calibrated float32 reference array.

        Only :meth:`push` adds frames to such a stack; it has no masters.

        Parameters
        ----------
        reference : numpy.ndarray of float32, shape (height, width) or (height, width, 3)
            The reference frame; integrated as the first frame.
        options : StackOptions or None, default None
            ``None`` takes ``StackOptions()``.

        Raises
        ------
        ValueError
            An array of the wrong shape, or not C-contiguous.
        StackError
            The reference cannot serve registration ("registration failed: ...") or the
            options cannot be used with it.
        """
    @staticmethod
    def open_fits_with_reference_image(
        reference_image: str | os.PathLike[str],
        channel_reference: str | os.PathLike[str],
        *,
        options: StackOptions | None = None,
        bias: str | os.PathLike[str] | None = None,
        dark: str | os.PathLike[str] | None = None,
        flat: str | os.PathLike[str] | None = None,
        dark_exposure_seconds: float | None = None,
    ) -> LiveStacker:
        """Open a stack aligned to ``reference_image``, an image shared by the stacks of several filters so that their outputs share one pixel grid and WCS.

        ``channel_reference``, one of this filter's lights, sets normalization and noise
        weighting. The stack starts empty: push ``channel_reference`` like every other
        light. ``reference_image`` adds no pixels unless it is pushed as well, and outputs
        may not replace it.

        Parameters
        ----------
        reference_image : str or os.PathLike
            The common alignment image.
        channel_reference : str or os.PathLike
            This filter's light that sets normalization.
        options, bias, dark, flat, dark_exposure_seconds
            As for the constructor.

        Raises
        ------
        ValueError
            "dark_exposure_seconds requires dark", "duplicate input path <path>".
        StackError
            A file cannot be read or calibrated, or the channel reference does not align
            to the reference image.
        """
    @staticmethod
    def open_fits_with_reference_image_candidates(
        reference_image: str | os.PathLike[str],
        channel_references: Sequence[str | os.PathLike[str]],
        *,
        options: StackOptions | None = None,
        bias: str | os.PathLike[str] | None = None,
        dark: str | os.PathLike[str] | None = None,
        flat: str | os.PathLike[str] | None = None,
        dark_exposure_seconds: float | None = None,
    ) -> tuple[LiveStacker, ChannelReferenceSelection]:
        """As :meth:`open_fits_with_reference_image`, with ``channel_references`` tried in turn.

        ``channel_references`` are this filter's lights, best first, tried in turn until
        one aligns to ``reference_image``, which is read and prepared once. For an
        automatic choice pass the first few paths of the ``ranking`` of
        :func:`choose_reference`. A light that cannot be read or calibrated, or whose
        channel count differs from the reference image's, raises at once, since the next
        light would fail the same way. Every light, the channel reference included, must be
        pushed.

        Parameters
        ----------
        reference_image : str or os.PathLike
            The common alignment image.
        channel_references : list of str or os.PathLike
            This filter's candidate lights, best first; at least one.
        options, bias, dark, flat, dark_exposure_seconds
            As for the constructor.

        Returns
        -------
        tuple (LiveStacker, ChannelReferenceSelection)
            The stack and the light it used, with why each earlier one was skipped.

        Raises
        ------
        ValueError
            "at least one channel reference is required", and the errors of
            :meth:`open_fits_with_reference_image`.
        StackError
            No candidate aligns, or a candidate cannot be read.
        """
    @staticmethod
    def open_context(path: str | os.PathLike[str]) -> LiveStacker:
        """Reopen a versioned on-disk context and continue adding frames.

        Parameters
        ----------
        path : str or os.PathLike
            A context file written by :meth:`save_context`.

        Raises
        ------
        StackError
            "failed to read stack context <path>: ...": the file is missing, damaged, of
            another version, or its masters are gone.
        """
    def save_context(self, path: str | os.PathLike[str]) -> None:
        """Atomically checkpoint this live stack without consuming it.

        Parameters
        ----------
        path : str or os.PathLike
            The context file, written through a temporary file; reopen it with
            :meth:`open_context`.

        Raises
        ------
        StackError
            "failed to write stack context <path>: ...".
        OSError
            Before any work, an output that cannot be written where it is named:
            ``FileNotFoundError`` "cannot write <output>: folder <folder> does not exist",
            ``NotADirectoryError`` (the folder is a file), ``PermissionError`` (no file can
            be created in it) or ``IsADirectoryError`` (the output is a folder).
        RuntimeError
            "live stack has already been finished".
        """
    def push_fits(self, path: str | os.PathLike[str]) -> FrameDisposition:
        """Read, calibrate, register and integrate one light frame file (FITS or XISF).

        Parameters
        ----------
        path : str or os.PathLike
            The light frame; each file may enter a stack once.

        Returns
        -------
        FrameDisposition
            A rejected frame is no error: it comes back with ``accepted`` false and a
            ``reason``.

        Raises
        ------
        ValueError
            "FITS frame <path> has already been used by this stack".
        StackError
            The file cannot be read ("failed to read FITS frame <path>: ...") or
            calibrated, or the stack was opened with :meth:`from_array` ("stacking error:
            this stack was started from prepared pixels; ...").
        RuntimeError
            "live stack has already been finished".
        """
    def push_fits_pipelined(
        self,
        paths: Sequence[str | os.PathLike[str]],
        workers: int | None = None,
        max_in_flight_bytes: int | None = None,
        normalized_full_scale: float | None = None,
    ) -> tuple[list[FrameDisposition], PipelineReport]:
        """Push several light frame files, preparing a few at once on worker threads.

        Frames are integrated in the order given. A path that cannot be read, or one
        already stacked, does not stop the run: its disposition has the error as
        ``reason`` and it counts as ``failed``.

        Parameters
        ----------
        paths : list of str or os.PathLike
            The light frames.
        workers : int or None, default None
            Frames prepared at once, 1 to 64 (0 runs one); ``None`` takes at most six,
            no more than half the worker pool's threads, and no more than
            ``max_in_flight_bytes`` allows at 8 bytes per reference sample.
        max_in_flight_bytes : int or None, default None
            Memory budget of the default worker count; ``None`` is 2**30.
        normalized_full_scale : float or None, default None
            For frames whose file declares the range 0 to 1 (normalized XISF), the factor
            their samples are multiplied by before calibration, such as 65535.0; other
            frames are left as stored. With it unset the stack ends exactly as after
            pushing the paths one at a time with :meth:`push_fits`.

        Returns
        -------
        tuple (list of FrameDisposition, PipelineReport)
            One disposition per path, in order, and the run's counts.

        Raises
        ------
        StackError
            The stack was opened with :meth:`from_array`, or the run failed.
        RuntimeError
            "live stack has already been finished".
        KeyboardInterrupt
            Ctrl-C; the frames integrated before it stay in the stack, the others are left
            out whole and may be pushed again.
        """
    def push(self, image: NDArray[np.float32]) -> FrameDisposition:
        """Push an already linear, calibrated, and channel-compatible NumPy frame.

        Parameters
        ----------
        image : numpy.ndarray of float32, shape (height, width) or (height, width, 3)
            Of the reference's channel count.

        Returns
        -------
        FrameDisposition
            With ``source`` ``None``.

        Raises
        ------
        ValueError
            An array of the wrong shape or not C-contiguous.
        StackError
            The frame cannot be registered or integrated ("live stack has already been
            finished" too).
        """
    def compatible_calibration(
        self,
        light: FrameSignature,
        tolerances: MatchTolerances | None = None,
    ) -> tuple[list[str], list[str]]:
        """Which of the active masters a prospective light could accept, and why each refused master was set aside.

        The question to ask before pushing a frame in a mode that must warn rather than
        fail.

        Parameters
        ----------
        light : FrameSignature
            What the light was shot with.
        tolerances : MatchTolerances or None, default None
            ``None`` takes ``MatchTolerances()``.

        Returns
        -------
        tuple (kept, dropped)
            ``kept`` names the master kinds that are loaded and acceptable (``"bias"``,
            ``"dark"``, ``"flat"``); ``dropped`` carries one human-readable reason per
            refused master, each naming the differing fields and both readings.

        Raises
        ------
        RuntimeError
            "live stack has already been finished".
        """
    def measure_depth(self) -> SnrSample | None:
        """Read how deep this stack is, without copying the accumulator.

        Returns ``None`` when the frame is too small or too little of it is covered to
        measure: an ordinary answer early in a build, not an error. Call it at the depths
        :func:`checkpoint_depths` names.

        Raises
        ------
        RuntimeError
            "live stack has already been finished".
        """
    def snapshot(self) -> StackSnapshot:
        """Copy the current accumulator into an immutable Python snapshot.

        Raises
        ------
        RuntimeError
            "live stack has already been finished".
        """
    def retain_frames_for_reintegration(
        self,
        *,
        scratch_directory: str | os.PathLike[str] | None = None,
    ) -> None:
        """Keep each frame admitted from now on in a scratch file for :meth:`reintegrate` and :meth:`reintegrate_drizzled`.

        The frames are kept registered but not normalized, so the reintegrations read them
        back instead of calibrating, demosaicing and resampling the frame's source again;
        the result is the same either way. Call it before pushing frames. The files take
        about four bytes per output sample per admitted frame, a sixteenth more under
        local background normalization, in a new directory inside ``scratch_directory``
        (the system temporary directory by default) that is removed when the stacker is
        finished or freed. A stack that integrates Bayer photosites keeps each frame's
        photosites. A stack that cannot be reintegrated keeps nothing.

        Parameters
        ----------
        scratch_directory : str or os.PathLike or None, default None
            Where the scratch directory is made; ``None`` is the system temporary
            directory.

        Raises
        ------
        StackError
            "cannot make a directory for frames kept for reintegration: ...", or "live
            stack has already been finished".
        """
    def reintegrate(
        self,
        *,
        sigma_low: float = 3.0,
        sigma_high: float = 3.0,
        scratch_directory: str | os.PathLike[str] | None = None,
    ) -> StackSnapshot:
        """Integrate every admitted frame again with three-pass, leave-one-out rejection.

        This removes trails in the reference and warm-up frames that online rejection
        cannot revisit. Each frame is reread from its source file, unless
        :meth:`retain_frames_for_reintegration` kept it; prepared frames wait in
        ``scratch_directory`` (the system temporary directory by default) between passes.
        The live stack is left as it was.

        Parameters
        ----------
        sigma_low, sigma_high : float, default 3.0
            Rejection thresholds, in sigmas; positive.
        scratch_directory : str or os.PathLike or None, default None
            Where prepared frames wait between passes.

        Returns
        -------
        StackSnapshot

        Raises
        ------
        ValueError
            "argument 'sigma_low': must be a finite number > 0.0, got 0.0" (or ``sigma_high``);
            "argument 'scratch_directory': not a folder at path ..." for a file.
        StackError
            A frame cannot be reintegrated, for example "admitted frame <n> was supplied as
            pixels rather than read from a file" (a frame pushed as an array, or the
            reference of :meth:`from_array`), "calibration masters are no longer
            available", "cannot read admitted frame <n> back from <path>: ...".
        RuntimeError
            "live stack has already been finished".
        """
    def reintegrate_drizzled(
        self,
        *,
        scale: int = 1,
        drop_shrink: float | None = None,
        sigma_low: float = 3.0,
        sigma_high: float = 3.0,
        scratch_directory: str | os.PathLike[str] | None = None,
    ) -> tuple[StackSnapshot, DrizzleResult]:
        """Do what :meth:`reintegrate` does and also drizzle every admitted frame.

        The drizzle grid is ``scale`` times finer than the reference; each pixel the
        integration rejected is left out. Frames with a Bayer pattern drop each photosite
        into the channel of its own colour.

        Parameters
        ----------
        scale : int, default 1
            Output pixels per reference pixel along each axis, 1 to 4.
        drop_shrink : float or None, default None
            The side of each drop in source pixels, above 0 and at most 1: 0.9 for
            monochrome and 1.0 for Bayer frames by default.
        sigma_low, sigma_high, scratch_directory
            As for :meth:`reintegrate`.

        Returns
        -------
        tuple (StackSnapshot, DrizzleResult)
            The reintegrated stack and the drizzled one.

        Raises
        ------
        ValueError
            "argument 'sigma_low': must be a finite number > 0.0, got 0.0" (or ``sigma_high``),
            "drizzle scale must be 1 to 4", "drizzle drop shrink must be greater than 0 and at
            most 1".
        StackError, RuntimeError
            As for :meth:`reintegrate`.
        """
    def finish(self, output: str | os.PathLike[str] | None = None) -> StackSnapshot:
        """Consume the accumulator, optionally write a linear FITS file, and return its arrays.

        Parameters
        ----------
        output : str or os.PathLike or None, default None
            The stack file, FITS (XISF for a ``.xisf`` name; colour as ``(3, height,
            width)``), written with the reference's WCS cards and the frame counts
            ``STACKCNT`` and ``STACKREJ``. When the write
            fails, the stack is kept and may be finished again; without ``output`` only the
            arrays are returned.

        Returns
        -------
        StackSnapshot

        Raises
        ------
        ValueError
            "output path must not refer to a stack input or calibration master".
        StackError
            A raster output name (PNG, JPEG, TIFF) or another refused name, or the write
            failed.
        OSError
            Before any work, an output that cannot be written where it is named:
            ``FileNotFoundError`` "cannot write <output>: folder <folder> does not exist",
            ``NotADirectoryError`` (the folder is a file), ``PermissionError`` (no file can
            be created in it) or ``IsADirectoryError`` (the output is a folder).
        RuntimeError
            "live stack has already been finished".
        """
    @property
    def accepted_frames(self) -> int:
        """Frames in the stack.

        Raises ``RuntimeError`` once the stack is finished.
        """
    @property
    def rejected_frames(self) -> int:
        """Frames turned away."""
    @property
    def reference_integrated(self) -> bool:
        """False for a stack aligned to a separate reference image, which starts with no accepted frames."""

def stack_fits(
    images: Sequence[str | os.PathLike[str]],
    output: str | os.PathLike[str],
    *,
    options: StackOptions | None = None,
    bias: str | os.PathLike[str] | None = None,
    dark: str | os.PathLike[str] | None = None,
    flat: str | os.PathLike[str] | None = None,
    dark_exposure_seconds: float | None = None,
    reference_image: str | os.PathLike[str] | None = None,
    reference: str = "first",
) -> StackResult:
    """Stack light frame files into one linear image file in one call.

    The lights are calibrated with the masters, registered to the reference, normalized
    and integrated with online rejection; the reference and warm-up frames, which went in
    before there were statistics to judge them by, are judged again against all the other
    frames at the end (the band widened by how much the others' mean varies around each
    sample), so their trails go too. A colour stack is written to FITS as a
    ``(3, height, width)`` cube, while the arrays of this module are
    ``(height, width, 3)``. Every argument is checked, and every light's header and
    length (FITS or XISF), before any frame is processed: an unreadable light raises :class:`StackError`
    naming it. A light whose size, binning, frame type or filter differs from the reference
    light's is set aside with that reason; lights set aside for any reason are listed in
    ``frames`` and named in one ``UserWarning``. The output is written only after every
    frame was pushed, and not at all when the call fails.

    Parameters
    ----------
    images : list of str or os.PathLike
        At least two light frames (FITS or XISF), in order; a single ``str`` or path (a
        folder's name, say) is refused: list its files.
    output : str or os.PathLike
        The stack file: FITS, or XISF for a ``.xisf`` name.
    options : StackOptions or None, default None
        ``None`` takes ``StackOptions()``.
    bias, dark, flat : str or os.PathLike or None, default None
        Master calibration files.
    dark_exposure_seconds : float or None, default None
        Exposure to assume for the dark master instead of its header's; needs ``dark``.
    reference_image : str or os.PathLike or None, default None
        An image to align to instead of a light (see
        :meth:`LiveStacker.open_fits_with_reference_image`); every light is then pushed.
    reference : str, default "first"
        Without ``reference_image``: ``"first"`` takes the first light as the reference,
        ``"auto"`` the best one by :func:`choose_reference` (case-sensitive).

    Returns
    -------
    StackResult

    Raises
    ------
    ValueError
        "stack_fits requires at least two light frames", ``reference must be "first" or
        "auto", not <word>``, "dark_exposure_seconds requires dark", "output path must not
        refer to an input frame", "duplicate input path <path>", "output path must not
        refer to the reference image".
    StackError
        A raster output name, a frame or master that cannot be read, no frame accepted, or
        the write failed, e.g. "stacking error: no light frames were accepted against the
        reference image".
    OSError
        Before any work, an output that cannot be written where it is named:
        ``FileNotFoundError`` "cannot write <output>: folder <folder> does not exist",
        ``NotADirectoryError`` (the folder is a file), ``PermissionError`` (no file can
        be created in it) or ``IsADirectoryError`` (the output is a folder).
    TypeError
        An argument of the wrong type (``reference=None`` included).
    """

def choose_reference(images: Sequence[str | os.PathLike[str]], *, concurrency: int = 8) -> ReferenceChoice:
    """Score every image as a possible stack reference and choose one.

    As the reference choice ``"auto"`` of :func:`stack_fits` does: among the frames with
    nearly the best stars, the one with the flattest sky. The images are only read, at
    most ``concurrency`` at once.

    Parameters
    ----------
    images : list of str or os.PathLike
        At least one frame.
    concurrency : int, default 8
        The most images read at once (0 counts as 1).

    Returns
    -------
    ReferenceChoice

    Raises
    ------
    ValueError
        "choose_reference requires at least one image".
    StackError
        "stacking error: no frame could be scored as a reference".
    """

def build_bias(
    images: Sequence[str | os.PathLike[str]],
    output: str | os.PathLike[str],
    *,
    sigma_low: float = 3.0,
    sigma_high: float = 3.0,
    cancel: Callable[[], object] | None = None,
) -> MasterResult:
    """Build a master bias from raw bias frames and write it to ``output``.

    The frames are integrated with leave-one-out sigma rejection; the master's header
    records how it was made (``VANTUMST``, ``NCOMBINE``, the rejection settings and
    counts), which the stacking entries read back.

    Parameters
    ----------
    images : list of str or os.PathLike
        At least two bias frames (FITS or XISF) of one sensor mode.
    output : str or os.PathLike
        The master file: FITS, or XISF for a ``.xisf`` name.
    sigma_low, sigma_high : float, default 3.0
        Rejection thresholds, in sigmas.
    cancel : callable or None, default None
        Called with no arguments while the build runs; returning True stops it. Ctrl-C
        stops it too.

    Returns
    -------
    MasterResult

    Raises
    ------
    ValueError
        "output path must not refer to an input frame", "duplicate input path <path>".
    StackError
        A raster output name, fewer than two frames ("calibration error: at least two
        calibration frames are required"), a first frame that cannot be read or is no raw
        bias frame, fewer than two frames that match it, the write failed, or "cancelled by
        the caller". Later frames that do not match the first are set aside (see
        :attr:`MasterResult.rejected_inputs`) with one ``UserWarning``.
    OSError
        Before any work, an output that cannot be written where it is named:
        ``FileNotFoundError`` "cannot write <output>: folder <folder> does not exist",
        ``NotADirectoryError`` (the folder is a file), ``PermissionError`` (no file can
        be created in it) or ``IsADirectoryError`` (the output is a folder).
    KeyboardInterrupt, Exception
        Ctrl-C, or whatever ``cancel`` raised; no file is written.
    """

def build_dark(
    images: Sequence[str | os.PathLike[str]],
    output: str | os.PathLike[str],
    *,
    bias: str | os.PathLike[str] | None = None,
    exposure_seconds: float | None = None,
    sigma_low: float = 3.0,
    sigma_high: float = 3.0,
    cancel: Callable[[], object] | None = None,
) -> MasterResult:
    """Build a master dark from raw dark frames and write it to ``output``.

    Parameters
    ----------
    images : list of str or os.PathLike
        The dark frames of one exposure and sensor mode.
    output : str or os.PathLike
        The master file: FITS, or XISF for a ``.xisf`` name.
    bias : str or os.PathLike or None, default None
        A master bias (from :func:`build_bias`) subtracted from every frame first.
    exposure_seconds : float or None, default None
        Exposure to assume for every frame instead of its header's. Without it, frames
        whose exposures differ by more than the larger of 0.05 s and 0.1 % are refused
        ("<path> has exposure <s>s but the dark set uses <s>s").
    sigma_low, sigma_high : float, default 3.0
        Rejection thresholds, in sigmas.
    cancel : callable or None, default None
        As for :func:`build_bias`.

    Returns
    -------
    MasterResult

    Raises
    ------
    ValueError, StackError, OSError, KeyboardInterrupt
        As for :func:`build_bias`; a ``bias`` that is not a bias master raises
        :class:`StackError`.
    """

def build_flat(
    images: Sequence[str | os.PathLike[str]],
    output: str | os.PathLike[str],
    *,
    bias: str | os.PathLike[str] | None = None,
    dark_flat: str | os.PathLike[str] | None = None,
    dark_flat_exposure_seconds: float | None = None,
    exposure_seconds: float | None = None,
    sigma_low: float = 3.0,
    sigma_high: float = 3.0,
    cancel: Callable[[], object] | None = None,
) -> MasterResult:
    """Build a normalized master flat from raw flat frames and write it to ``output``.

    Each flat is calibrated, normalized to its own level and integrated with rejection.

    Parameters
    ----------
    images : list of str or os.PathLike
        The flat frames of one optical setup.
    output : str or os.PathLike
        The master file: FITS, or XISF for a ``.xisf`` name.
    bias : str or os.PathLike or None, default None
        A master bias subtracted from every flat.
    dark_flat : str or os.PathLike or None, default None
        A master dark (from :func:`build_dark` over dark flats) subtracted from every flat.
    dark_flat_exposure_seconds : float or None, default None
        Exposure to assume for ``dark_flat`` instead of its header's; needs ``dark_flat``.
    exposure_seconds : float or None, default None
        Exposure to assume for every flat instead of its header's.
    sigma_low, sigma_high : float, default 3.0
        Rejection thresholds, in sigmas.
    cancel : callable or None, default None
        As for :func:`build_bias`.

    Returns
    -------
    MasterResult

    Raises
    ------
    ValueError
        "dark_flat_exposure_seconds requires dark_flat", and the errors of
        :func:`build_bias`.
    StackError, OSError, KeyboardInterrupt
        As for :func:`build_bias`.
    """

# ---- Star measurement and tilt ------------------------------------------------------------

@final
class MeasuredStar:
    """One detected star with its measurements.

    ``eccentricity``, ``theta``, and ``r_squared`` are present when a PSF model was
    fitted. ``theta`` is the ellipse major-axis orientation in radians over ``[0, π)``.
    """

    @property
    def x(self) -> float:
        """Column, pixels."""
    @property
    def y(self) -> float:
        """Row, pixels."""
    @property
    def hfr(self) -> float:
        """Half-flux radius, pixels."""
    @property
    def fwhm(self) -> float:
        """Full width at half maximum, pixels: the PSF fit's, else 2.354 times the HFR."""
    @property
    def brightness(self) -> float:
        """Peak sample value of the input frame over the star."""
    @property
    def background(self) -> float:
        """Local background: median of a ring around the star, in the input frame."""
    @property
    def snr(self) -> float:
        """Signal-to-noise ratio of the peak: its height above the background over ``noise_sigma``."""
    @property
    def flux(self) -> float:
        """Summed excess over the background, in input-frame pixels."""
    @property
    def pixel_count(self) -> int:
        """Pixels in the star."""
    @property
    def saturated(self) -> bool:
        """Whether the star's peak sample reaches saturation (0.99 of 65535)."""
    @property
    def eccentricity(self) -> float | None:
        """Eccentricity of the fitted PSF ellipse."""
    @property
    def theta(self) -> float | None:
        """Major-axis orientation of the fitted PSF ellipse, radians over ``[0, π)``."""
    @property
    def r_squared(self) -> float | None:
        """Goodness of the PSF fit."""

@final
class StarDetectionResult:
    """A detection run's stars and frame-level statistics."""

    @property
    def stars(self) -> list[MeasuredStar]:
        """The measured stars; new objects at each read."""
    @property
    def average_hfr(self) -> float:
        """Mean half-flux radius, pixels, over the isolated unsaturated stars when there are
        three or more."""
    @property
    def average_fwhm(self) -> float:
        """Mean FWHM, pixels, over the same stars as ``average_hfr``."""
    @property
    def noise_sigma(self) -> float:
        """Robust dispersion of the input frame's background, in sample units."""
    @property
    def background_mean(self) -> float:
        """Mean level of the input frame's background, in sample units."""
    @property
    def width(self) -> int:
        """The measured image's width."""
    @property
    def height(self) -> int:
        """The measured image's height."""

@final
class TiltCell:
    """One 3×3 grid cell's aggregate star statistics."""

    @property
    def row(self) -> int:
        """Grid row, 0 to 2 from the top."""
    @property
    def col(self) -> int:
        """Grid column, 0 to 2 from the left."""
    @property
    def star_count(self) -> int:
        """Stars in the cell."""
    @property
    def median_hfr(self) -> float | None:
        """Median half-flux radius, pixels."""
    @property
    def median_eccentricity(self) -> float | None:
        """Median PSF eccentricity."""
    @property
    def mean_theta(self) -> float | None:
        """Eccentricity-weighted mean PSF orientation, radians over ``[0, π)``."""
    @property
    def theta_coherence(self) -> float:
        """Length of the weighted mean direction vector, 0 to 1: how consistently the stars point one way."""

@final
class TiltSummary:
    """Parallelogram corner-vs-center tilt and curvature verdict.

    Corner names are kebab-case: ``top-left``, ``top-right``, ``bottom-left``,
    ``bottom-right``.
    """

    @property
    def center_hfr(self) -> float | None:
        """Median HFR of the centre cell."""
    @property
    def corners(self) -> list[tuple[str, float | None]]:
        """``[(corner, hfr_or_None), ...]`` for the four corners."""
    @property
    def mean_hfr(self) -> float | None:
        """Median (not mean) of the cells' median HFRs."""
    @property
    def tilt_percent(self) -> float | None:
        """Corner spread (largest minus smallest corner HFR) relative to :attr:`mean_hfr`, in percent."""
    @property
    def curvature_percent(self) -> float | None:
        """Mean corner HFR relative to the centre's, minus one, in percent."""
    @property
    def worst_corner(self) -> str | None:
        """The corner with the largest HFR."""
    @property
    def best_corner(self) -> str | None:
        """The corner with the smallest HFR."""

@final
class TriangleTiltCenter:
    """Aggregate statistics for the circular center of a triangle tilt analysis."""

    @property
    def star_count(self) -> int:
        """Stars in the centre disk."""
    @property
    def median_hfr(self) -> float | None:
        """Their median HFR."""

@final
class TriangleTiltSector:
    """Aggregate statistics for one triangle adjustment-screw sector."""

    @property
    def sector(self) -> int:
        """Stable 1-based adjustment-screw identifier."""
    @property
    def axis_angle_degrees(self) -> float:
        """Image-coordinate degrees: zero points up, positive turns clockwise."""
    @property
    def star_count(self) -> int:
        """Stars in the sector."""
    @property
    def median_hfr(self) -> float | None:
        """Their median HFR."""

@final
class TriangleTiltSummary:
    """Native triangle-sector tilt analysis and its confidence provenance."""

    @property
    def angle_degrees(self) -> float:
        """Angle of sector 1, normalized over ``[0, 360)``."""
    @property
    def inner_radius_pixels(self) -> float:
        """Radius of the centre disk."""
    @property
    def outer_radius_pixels(self) -> float:
        """Outer radius of the sector annulus."""
    @property
    def minimum_stars_per_region(self) -> int:
        """Stars every sector needs before a verdict is given (3)."""
    @property
    def ready(self) -> bool:
        """Whether every sector has enough stars for a verdict."""
    @property
    def center(self) -> TriangleTiltCenter:
        """The centre disk's statistics."""
    @property
    def sectors(self) -> list[TriangleTiltSector]:
        """The three sectors' statistics."""
    @property
    def overall_median_hfr(self) -> float | None:
        """Median HFR of all annulus stars."""
    @property
    def tilt_percent(self) -> float | None:
        """Sector spread relative to :attr:`overall_median_hfr`, in percent; ``None`` until ready."""
    @property
    def best_sector(self) -> int | None:
        """The sector with the smallest median HFR; ``None`` until ready."""
    @property
    def worst_sector(self) -> int | None:
        """The sector with the largest median HFR; ``None`` until ready."""

def detect_measured_stars(
    image: NDArray[np.uint16],
    *,
    preset: str | None = None,
    focal_length_mm: float | None = None,
    pixel_size_um: float | None = None,
    psf_type: str = "moffat4",
    structure_removal: str | None = None,
    detection_binning: int | None = None,
    keep_saturated: bool | None = None,
    noise_reduction_radius: int | None = None,
    sensitivity: float | None = None,
) -> StarDetectionResult:
    """Detect and measure stars in a mono ``uint16`` frame with the measured-star detector.

    Wavelet structure removal, kappa-sigma thresholds, hot-pixel filtering,
    multi-criteria validation, and optional PSF fitting. The preset resolves in this
    order: explicit ``preset``; else ``focal_length_mm`` + ``pixel_size_um`` classify the
    pixel scale the way the FITS-header path does; else the standard defaults. Explicit
    knobs always override the preset they land on.

    Parameters
    ----------
    image : numpy.ndarray of uint16, shape (height, width)
        The raw mono frame (any strides; it is copied).
    preset : str or None, default None
        ``"widefield"``, ``"standard"`` or ``"longfocal"`` (the words here are
        case-sensitive).
    focal_length_mm, pixel_size_um : float or None, default None
        Optics that choose the preset when none is given: a pixel scale of 1.2
        arcseconds per pixel or more is widefield, 0.6 or less longfocal, standard
        between.
    psf_type : str, default "moffat4"
        PSF model fitted to each star: ``"moffat4"``, ``"gaussian"`` or ``"none"``.
    structure_removal : str or None, default None
        ``"filtered"`` (the default) or ``"atrous"``.
    detection_binning : int or None, default None
        Binning factor applied to the frame before detection; ``None`` (or 0) is 1.
        Stars are found on the binned frame and measured on the input frame.
    keep_saturated : bool or None, default None
        Keep saturated stars (flagged) instead of rejecting them; ``None`` is False.
    noise_reduction_radius : int or None, default None
        Radius of the Gaussian noise reduction, pixels (0 turns it off); ``None`` takes
        the preset's.
    sensitivity : float or None, default None
        The SNR a star must exceed; ``None`` is 10.0.

    Returns
    -------
    StarDetectionResult

    Raises
    ------
    ValueError
        "image must have at least one row and one column", "unknown preset ...
        (widefield, standard, longfocal)", "unknown psf_type ... (none, gaussian,
        moffat4)", "unknown structure_removal ... (filtered, atrous)", or an option out of
        range.
    TypeError
        "'<type>' object cannot be converted to 'numpy.ndarray[uint16, 2 dimensions]'".
    """

def tilt_analysis(result: StarDetectionResult) -> tuple[list[TiltCell], TiltSummary]:
    """Parallelogram sensor-tilt and field-curvature analysis over a detection result.

    The 3×3 grid's per-cell statistics and the corner-vs-center verdict. Stars without a
    fitted PSF contribute HFR but no direction.

    Parameters
    ----------
    result : StarDetectionResult
        From :func:`detect_measured_stars`.

    Returns
    -------
    tuple (list of TiltCell, TiltSummary)
        The nine cells, row by row, and the verdict.
    """

def triangle_tilt_analysis(result: StarDetectionResult, *, angle_degrees: float = 0.0) -> TriangleTiltSummary:
    """Triangle tilt analysis over an existing detection result without running the detector again.

    The center disk ends at 25% of the center-to-corner distance; the outer annulus
    radius is half the shorter image dimension. Annular stars are divided among three
    complete, half-open 120-degree sectors. The tilt verdict is withheld until every
    sector contains at least ``minimum_stars_per_region`` measurements.

    Parameters
    ----------
    result : StarDetectionResult
        From :func:`detect_measured_stars`.
    angle_degrees : float, default 0.0
        Where sector 1 lies in image coordinates: zero points to the top and positive
        angles turn clockwise; normalized over ``[0, 360)``.

    Raises
    ------
    ValueError
        "triangle angle must be finite".
    """

# ---- External tools ----------------------------------------------------------------------

@final
class RcAstroParameter:
    """One schema parameter of an RC Astro tool.

    Its request ``name``, its CLI ``flag`` (``None`` for parameters only the graphical tool
    has), its display strings ``label`` and ``description``, its ``type`` (``"float"``,
    ``"bool"`` or ``"int"``), its ``default``, and its range ``min`` / ``max`` (``None``
    where unbounded, and for bools).
    """

    @property
    def name(self) -> str:
        """The request name, as :func:`rc_astro_process_file` takes it in ``parameters``."""
    @property
    def flag(self) -> str | None:
        """The command-line flag."""
    @property
    def label(self) -> str:
        """Display label."""
    @property
    def description(self) -> str:
        """Display description."""
    @property
    def type(self) -> str:
        """``"float"``, ``"bool"`` or ``"int"``."""
    @property
    def default(self) -> float | bool | int:
        """The default value."""
    @property
    def min(self) -> float | None:
        """Lower bound."""
    @property
    def max(self) -> float | None:
        """Upper bound."""

@final
class RcAstroSchema:
    """One tool's live contract from ``rc-astro <tool> --json``: its versions and parameters.

    ``cli_version`` and ``ml_version`` belong in any cache key built on a tool's output:
    an upgrade changes the output for identical inputs.
    """

    @property
    def contract_version(self) -> int:
        """Version of the schema format."""
    @property
    def cli_version(self) -> str:
        """Version of the ``rc-astro`` program."""
    @property
    def key(self) -> str:
        """The tool's short name, such as ``"sxt"``."""
    @property
    def name(self) -> str:
        """The tool's display name."""
    @property
    def ml_version(self) -> int | None:
        """Version of the tool's model."""
    @property
    def parameters(self) -> list[RcAstroParameter]:
        """The parameters, in schema order."""

@final
class RcAstroRun:
    """What a run wrote: the requested output, any sidecars (StarXTerminator's stars image), the compute device the tool reported, and its warnings."""

    @property
    def primary(self) -> Path:
        """The requested output."""
    @property
    def sidecars(self) -> list[Path]:
        """Further files the tool wrote beside it."""
    @property
    def device(self) -> str | None:
        """The compute device the tool reported."""
    @property
    def warnings(self) -> list[str]:
        """Warnings the tool printed."""
    @property
    def cli_version(self) -> str:
        """Version of the ``rc-astro`` program."""
    @property
    def ml_version(self) -> int | None:
        """Version of the tool's model."""

def rc_astro_locate() -> str | None:
    """The path of the ``rc-astro`` executable on ``PATH``, or ``None`` when the CLI is not installed."""

def rc_astro_tool_schema(tool: str, *, executable: str | os.PathLike[str] | None = None) -> RcAstroSchema:
    """Read one tool's live contract: ``rc-astro <tool> --json``.

    Parameters
    ----------
    tool : str
        ``"bxt"``, ``"sxt"`` or ``"nxt"``.
    executable : str or os.PathLike or None, default None
        The program; ``None`` searches ``PATH``.

    Raises
    ------
    FileNotFoundError
        "rc-astro was not found on PATH".
    RuntimeError
        The tool failed or its schema could not be read.
    """

def rc_astro_process_file(
    tool: str,
    input: str | os.PathLike[str],
    output: str | os.PathLike[str],
    *,
    parameters: dict[str, bool | int | float] | None = None,
    device: str | None = None,
    executable: str | os.PathLike[str] | None = None,
    host: str | None = None,
    progress: Callable[[float], object] | None = None,
    cancel: Callable[[], object] | None = None,
) -> RcAstroRun:
    """Run one RC Astro tool on an image file, writing ``output`` and possibly sidecars beside it.

    The input is FITS, XISF, or TIFF, whatever the installed CLI accepts. Ctrl-C cancels
    within half a second, as does ``cancel`` returning true; a child completely silent for
    ten minutes is killed (a first run downloads ML models, which ``rc-astro
    download-models`` handles ahead of time). StarXTerminator's ``"stars"`` parameter puts
    the stars image in ``sidecars``.

    Parameters
    ----------
    tool : str
        ``"bxt"``, ``"sxt"`` or ``"nxt"``.
    input, output : str or os.PathLike
        The image file read and the file written.
    parameters : dict or None, default None
        Schema names to values: bools for switches (``False`` emits the CLI's ``--no-``
        negation, overriding a true default) and numbers for the rest; whole numbers are
        fine for float parameters and vice versa.
    device : str or None, default None
        The compute device to ask the tool for, passed through unchecked.
    executable : str or os.PathLike or None, default None
        The program; ``None`` searches ``PATH``.
    host : str or None, default None
        The calling application's name, passed to the tool as ``--host``; ``None`` is
        ``"vantu-py-<version>"``.
    progress : callable or None, default None
        Called with a fraction in 0..1 as the tool reports it.
    cancel : callable or None, default None
        Called with no arguments while the tool runs; returning True stops it.

    Returns
    -------
    RcAstroRun

    Raises
    ------
    FileNotFoundError
        "rc-astro was not found on PATH".
    ValueError
        "parameter <name> must be a bool, int, or float".
    TypeError
        ``parameters`` not a dict.
    RuntimeError
        The tool failed, was stopped by ``cancel``, or went silent.
    KeyboardInterrupt, Exception
        Ctrl-C, or whatever ``progress`` or ``cancel`` raised.
    """

def rc_astro_split_stars(
    image: NDArray[np.float32],
    *,
    executable: str | os.PathLike[str] | None = None,
    host: str | None = None,
    progress: Callable[[float], object] | None = None,
    cancel: Callable[[], object] | None = None,
) -> tuple[NDArray[np.float32], NDArray[np.float32]]:
    """Split a stretched RGB image into its starless image and its stars with StarXTerminator (``rc-astro sxt``).

    The stars come back unscreened, so screening them over the starless image gives the
    input back; the two are what :class:`ParallaxVideo` takes as its starless and star
    images.

    Parameters
    ----------
    image : numpy.ndarray of float32, shape (height, width, 3)
        Values from 0 to 1 (other ranges are scaled into it and back).
    executable, host, progress, cancel
        As for :func:`rc_astro_process_file`.

    Returns
    -------
    tuple (starless, stars)
        Two float32 arrays of the input's shape.

    Raises
    ------
    ValueError
        "the image must have shape (height, width, 3)".
    FileNotFoundError, RuntimeError
        As for :func:`rc_astro_process_file`.
    """

# ---- Parallax video -----------------------------------------------------------------------

@final
class ParallaxFrames:
    """The frames of a :class:`ParallaxVideo` in order, each a (height, width, 3) uint8 array."""

    def __iter__(self) -> ParallaxFrames: ...
    def __next__(self) -> NDArray[np.uint8]: ...

@final
class ParallaxVideo:
    """A prepared parallax video: the stars of a starless image and its stars image placed at their distances, the nebula on depth planes, filmed by a moving camera.

    Preparing the scene detects the stars, looks up their distances (local files, or the
    online Gaia and Hipparcos archives), lifts galaxies onto the far field, maps the dust
    and fits a camera move to the image. ``len()`` is the frame count and iterating gives
    the frames (:class:`ParallaxFrames`).

    Parameters
    ----------
    starless, stars : str or os.PathLike or numpy.ndarray
        Each an image file path (PNG, JPEG, TIFF, FITS, XISF) or a ``(height, width, 3)``
        float32 (0 to 1) or uint8 array, of the same size; for example the two results of
        :func:`rc_astro_split_stars`.
    wcs : Wcs
        The image's plate solution, as ``vantu.solve_blind(...).wcs`` gives it.
    progress : callable or None, default None
        Hears each step as a dict with a ``"kind"`` of ``"note"`` or ``"warning"`` and a
        ``"message"``.
    cancel : callable or None, default None
        Called with no arguments; returning True stops preparing, as do Ctrl-C and a
        ``progress`` that raises (whose exception is raised).
    **options
        The scene: ``distance_pc`` (float, the background's distance in parsecs),
        ``distance_focus`` ((x, y), where that distance is taken), ``unmatched_distance_pc``
        (float), ``objects``, ``object_distances``, ``star_distances`` (paths of the
        catalog files), ``gaia_max_mag`` (float, 16.0), ``gaia_cache`` (a directory),
        ``online`` (bool, True), ``max_stars`` (int), ``small_stars`` (``"drop"`` or
        ``"field"``), ``keep_galaxies`` (bool, False), ``dust`` (bool, True),
        ``dust_opacity`` (float, 3.0). The film: ``focus`` ((x, y), the image centre by
        default), ``dolly`` (0.4), ``truck`` (0.0), ``truck_angle_deg`` (0.0), ``pan``
        (0.0), ``zoom`` (1.0), ``zoom_end`` (1.0), ``rotate_deg`` ((first, last), (0, 0)),
        ``start`` (``"focus"`` or ``"whole"``), ``easing`` (``"in_out"`` or
        ``"linear"``), ``growth_limit`` (4.0), ``fade_from`` (6.0); ``tour`` (a list of
        stop texts or dicts with ``focus``, ``dolly``, ``zoom``, ``rotate_deg``, ``pan``,
        ``travel``, ``hold``, ``spin_deg``, ``push`` and ``title``, as
        :func:`plan_parallax_tour` gives them), ``auto_tour`` (True, a target count, or a
        dict of ``targets``, ``hold`` and ``motion``), ``tour_glide`` (0.2),
        ``tour_titles``, ``tour_loop`` (bool); ``labels`` (``(x, y, text)`` or ``(x, y,
        radius, text)`` items), ``overlay`` (bool), ``overlay_density`` (0.6),
        ``label_color`` (``"#RRGGBB"``), ``watermark`` (True or a text); ``size``
        (``"720p"``, ``"1080p"``, ``"1440p"``, ``"4k"``, ``"2160p"``, each with
        ``-portrait`` for tall frames, ``"WIDTHxHEIGHT"``, or a (width, height) pair; even
        sides of at least 16; 1920 x 1080), ``seconds`` (8.0), ``fps`` (30) and
        ``quality`` (``"standard"`` or ``"high"``). An option given as ``None`` takes its
        default.

    Raises
    ------
    ValueError
        "unknown parallax video option ...", an option of the wrong form or out of range,
        "starless must be a path or a numpy array of float32 or uint8", "... must have
        shape (height, width, 3)", or an image that cannot be loaded.
    FileNotFoundError
        An image path where no file exists: "failed to open <path>: ...".
    TypeError
        ``wcs`` not a :class:`Wcs`, or an option of the wrong type.
    RuntimeError
        Preparing failed: "failed to open <path>: ...", "Gaia archive query failed: ...",
        "no catalogued object or Gaia distances near the focus point to place the
        background at; give its distance", or "stopped before finishing" after
        ``cancel`` returned True.
    KeyboardInterrupt, Exception
        Ctrl-C, or whatever ``progress`` or ``cancel`` raised.
    """

    def __new__(
        cls,
        starless: str | os.PathLike[str] | NDArray[np.float32] | NDArray[np.uint8],
        stars: str | os.PathLike[str] | NDArray[np.float32] | NDArray[np.uint8],
        wcs: Wcs,
        *,
        progress: Callable[[dict[str, Any]], object] | None = None,
        cancel: Callable[[], object] | None = None,
        **options: Any,
    ) -> ParallaxVideo: ...
    def reconfigure(
        self,
        *,
        progress: Callable[[dict[str, Any]], object] | None = None,
        cancel: Callable[[], object] | None = None,
        **options: Any,
    ) -> ParallaxVideo:
        """A new video of the same prepared scene, filmed with the options as the constructor takes them.

        Options left out take their defaults, not this video's. Nothing of the scene is
        prepared again, and options that would change it (the distances and their sources,
        ``distance_focus``, star placement, galaxies or dust) are refused. This video is
        left as it was; both may draw frames at once, and the scene lives as long as
        either. ``cancel()`` returning True, or Ctrl-C, stops it.

        Parameters
        ----------
        progress, cancel : callable or None, default None
            As for the constructor.
        **options
            The film options of the constructor.

        Raises
        ------
        ValueError
            "<option> changes the prepared scene; make a new ParallaxVideo for it", and the
            option errors of the constructor.
        RuntimeError
            Filming failed, or "stopped before finishing" after ``cancel`` returned True.
        KeyboardInterrupt, Exception
            Ctrl-C, or whatever ``progress`` or ``cancel`` raised.
        """
    def frame(self, index: int, format: str = "rgb") -> NDArray[np.uint8]:
        """Frame ``index`` as a (height, width, channels) uint8 array.

        Parameters
        ----------
        index : int
            0 to ``len(video) - 1``.
        format : str, default "rgb"
            ``"rgb"`` (3 channels), ``"rgba"`` or ``"bgra"`` (4 channels, the fourth 255).

        Raises
        ------
        ValueError
            "frame <index> is past the video's <count> frames", 'format must be "rgb",
            "rgba" or "bgra"; got ...'.
        """
    def render(
        self,
        on_frame: Callable[[NDArray[np.uint8], int], object],
        *,
        format: str = "rgb",
        progress: Callable[[dict[str, Any]], object] | None = None,
        cancel: Callable[[], object] | None = None,
    ) -> bool:
        """Hand every frame in order to ``on_frame(array, index)``.

        The hook for drawing into a window or a video encoder of your own.

        Parameters
        ----------
        on_frame : callable
            Called as ``on_frame(array, index)`` with each frame, a (height, width,
            channels) uint8 array, and its index; returning False stops.
        format : str, default "rgb"
            ``"rgb"``, ``"rgba"`` or ``"bgra"``, as for :meth:`frame`.
        progress : callable or None, default None
            Hears each frame drawn as ``{"kind": "frame", "done": n, "total": count}``.
        cancel : callable or None, default None
            Called with no arguments before each frame; returning True stops.

        Returns
        -------
        bool
            False when ``on_frame`` returned False or ``cancel()`` returned True, else
            True.

        Raises
        ------
        ValueError
            A ``format`` other than ``"rgb"``, ``"rgba"`` or ``"bgra"``.
        Exception
            Whatever ``on_frame``, ``progress`` or ``cancel`` raised.
        """
    def write(
        self,
        output: str | os.PathLike[str],
        *,
        encoder: str = "auto",
        codec: str = "h264",
        ffmpeg: str | os.PathLike[str] | None = None,
        progress: Callable[[dict[str, Any]], object] | None = None,
        cancel: Callable[[], object] | None = None,
    ) -> bool:
        """Write the video to ``output``.

        An MP4 through ffmpeg (also MOV or Matroska, chosen by the extension) with
        ``encoder`` ``"auto"`` or ``"ffmpeg"`` and ``codec`` ``"h264"`` or ``"hevc"``, or,
        with the ``"png"`` encoder, numbered PNG frames (``"frame-00000.png"``, ...) in the
        ``output`` directory.

        Parameters
        ----------
        output : str or os.PathLike
            The video file, ending in ``.mp4``, ``.m4v``, ``.mov`` or ``.mkv``, or the
            frames' directory.
        encoder : str, default "auto"
            ``"auto"``, ``"ffmpeg"`` or ``"png"``.
        codec : str, default "h264"
            ``"h264"`` (also ``"x264"``, ``"avc"``, ``"h.264"``) or ``"hevc"`` (also
            ``"h265"``, ``"x265"``, ``"h.265"``), case-insensitive; ignored for PNG frames.
        ffmpeg : str or os.PathLike or None, default None
            The ffmpeg program; found on ``PATH`` by default.
        progress : callable or None, default None
            Hears each frame written.
        cancel : callable or None, default None
            Called with no arguments; returning True stops the run.

        Returns
        -------
        bool
            False when ``cancel`` stopped the run, else True.

        Raises
        ------
        ValueError
            'encoder must be "auto", "ffmpeg" or "png"; got ...', "the codec is h264 or
            hevc; got ...".
        RuntimeError
            "<output> is not a video file name: end it in .mp4, .m4v, .mov or .mkv",
            "ffmpeg could not start: ...", "ffmpeg failed: ...", "frames for H.264 need
            even sides; got <w>x<h>", "could not write PNG frame <path>: ...", or a file
            that could not be created.
        OSError
            Before any frame is drawn, a video file that cannot be written where it is named:
            ``FileNotFoundError`` "cannot write <output>: folder <folder> does not exist",
            ``NotADirectoryError`` (the folder is a file), ``PermissionError`` (no file can
            be created in it) or ``IsADirectoryError`` (the output is a folder);
            the PNG road makes its folder.
        """
    def __len__(self) -> int:
        """The number of frames."""
    def __iter__(self) -> ParallaxFrames:
        """The frames in order, as RGB arrays."""
    @property
    def frame_count(self) -> int:
        """The number of frames."""
    @property
    def fps(self) -> int:
        """Frames per second."""
    @property
    def size(self) -> tuple[int, int]:
        """(width, height) of a frame."""
    @property
    def summary(self) -> dict[str, Any]:
        """What preparing the video found, as a dict.

        ``detected_stars``, ``gaia_stars``, ``hipparcos_stars``, ``gaia_matches`` and
        ``with_distance`` (int counts); ``background_distance_pc`` (float), the distance
        the background is placed at, ``background_basis`` (str), what it rests on, and
        ``background_focus`` ((x, y), the image point that set it);
        ``unmatched_distance_pc`` (float), given to stars without a distance of their own;
        ``flying_stars`` (int); ``galaxies_lifted`` (list of names); ``dust_transmission``
        ((median, lowest) over the dust layer, or ``None`` without one);
        ``labelled_objects`` (int); and ``fit``, the camera fit: ``zoom``, ``pan``,
        ``lead`` and ``truck`` as (asked, used) pairs, ``stops`` (one dict of ``zoom`` and
        ``pan`` pairs per tour stop) and ``inside`` (whether every frame stays inside the
        image).
        """

def plan_parallax_tour(
    width: int,
    height: int,
    wcs: Wcs,
    *,
    objects: str | os.PathLike[str] | None = None,
    size: str | tuple[int, int] | None = None,
    targets: int | None = None,
    hold: float = 1.5,
    motion: float = 1.0,
) -> dict[str, Any]:
    """Plan a tour of the catalogued objects in a ``width`` × ``height`` image, to edit before making the video.

    Every target worth a visit (or the ``targets`` most worth it) is visited in a short
    round from the whole image and back to a final drift, staying ``hold`` seconds at each
    and turning and panning as much as ``motion`` says.

    Parameters
    ----------
    width, height : int
        The image size in pixels.
    wcs : Wcs
        The image's plate solution.
    objects : str or os.PathLike or None, default None
        The object catalog file or a directory holding it; ``None`` searches the
        standard data locations.
    size : str or tuple (width, height) or None, default None
        The video frame size as :class:`ParallaxVideo` takes it (``"1080p"``,
        ``"4k-portrait"``, ``"WIDTHxHEIGHT"``, or a pair); ``None`` is 1920 x 1080.
    targets : int or None, default None
        The most targets visited; ``None`` visits every one worth it.
    hold : float, default 1.5
        Seconds at each stop.
    motion : float, default 1.0
        How much the camera turns and pans.

    Returns
    -------
    dict
        ``tour``, the stops as dicts (``name``, ``focus``, ``dolly``, ``zoom``,
        ``rotate_deg``, ``pan``, ``travel``, ``hold``, ``spin_deg``, ``push``, and
        ``title``, the target's name, which ``tour_titles=True`` shows), and ``focus``
        with ``focus_name``, the target most worth a visit, where the nebula's distance is
        best taken. Drop, move or change stops, then pass the plan's tour as ``tour`` and
        its focus as ``distance_focus`` to :class:`ParallaxVideo`.

    Raises
    ------
    ValueError
        A ``size`` text that cannot be read ("<text>: sides must be even and at least 16",
        "expected WIDTHxHEIGHT or one of 720p, 1080p, 1440p, 4k, 2160p ..."), or a
        ``size`` tuple of another length.
    TypeError
        A ``size`` that is neither None, a str nor a tuple.
    RuntimeError
        Every failure of the planning, argument checks included: no object catalog, a
        ``size`` tuple with odd or small sides ("the frame's sides must be even and at
        least 16").
    """

# ---- Calibration matching -----------------------------------------------------------------

@final
class FrameSignature:
    """What a frame was shot with, as far as matching cares.

    Every field is optional. A value missing on the candidate side disqualifies the
    candidate; a value missing on the reference side accepts whatever it is offered: a
    light that does not record its gain cannot rule anything out, and a calibration frame
    that does not record its gain cannot prove it belongs. Rotation is the exception: an
    angle missing on either side matches, since treating a missing angle as a mismatch
    would strip flats from every frame shot before anyone recorded one.

    Parameters
    ----------
    camera, telescope : str or None
        Instrument names.
    width, height, channels : int or None
        Frame size.
    binning_x, binning_y : int or None
        Binning.
    gain, offset, readout_mode : int or None
        Sensor settings.
    bayer_pattern : str or None
        Such as ``"RGGB"``.
    filter : str or None
        Filter name.
    focal_length_mm, rotation_deg : float or None
        Optics and rotator angle.
    exposure_seconds : float or None
        Exposure.
    camera_temp_c : float or None
        Sensor temperature, degrees Celsius.
    captured_at_unix : int or None
        Capture time, Unix seconds.
    """

    def __new__(
        cls,
        camera: str | None = None,
        telescope: str | None = None,
        width: int | None = None,
        height: int | None = None,
        channels: int | None = None,
        binning_x: int | None = None,
        binning_y: int | None = None,
        gain: int | None = None,
        offset: int | None = None,
        readout_mode: int | None = None,
        bayer_pattern: str | None = None,
        filter: str | None = None,
        focal_length_mm: float | None = None,
        rotation_deg: float | None = None,
        exposure_seconds: float | None = None,
        camera_temp_c: float | None = None,
        captured_at_unix: int | None = None,
    ) -> FrameSignature: ...
    @property
    def camera(self) -> str | None:
        """Camera name."""
    @property
    def telescope(self) -> str | None:
        """Telescope name."""
    @property
    def width(self) -> int | None:
        """Frame width, pixels."""
    @property
    def height(self) -> int | None:
        """Frame height, pixels."""
    @property
    def channels(self) -> int | None:
        """Channels of the frame."""
    @property
    def binning_x(self) -> int | None:
        """Horizontal binning."""
    @property
    def binning_y(self) -> int | None:
        """Vertical binning."""
    @property
    def gain(self) -> int | None:
        """Sensor gain setting."""
    @property
    def offset(self) -> int | None:
        """Sensor offset setting."""
    @property
    def readout_mode(self) -> int | None:
        """Sensor readout mode."""
    @property
    def bayer_pattern(self) -> str | None:
        """Bayer pattern, such as ``"RGGB"``."""
    @property
    def filter(self) -> str | None:
        """Filter name."""
    @property
    def focal_length_mm(self) -> float | None:
        """Focal length, millimetres."""
    @property
    def rotation_deg(self) -> float | None:
        """Rotator angle, degrees."""
    @property
    def exposure_seconds(self) -> float | None:
        """Exposure, seconds."""
    @property
    def camera_temp_c(self) -> float | None:
        """Sensor temperature, degrees Celsius."""
    @property
    def captured_at_unix(self) -> int | None:
        """Capture time, Unix seconds."""

@final
class MatchTolerances:
    """How close two readings have to be to count as the same.

    A parameter left out or ``None`` takes its default; values are not validated.

    Parameters
    ----------
    exposure_seconds : float or None, default 0.05
        Absolute exposure allowance of a dark, seconds.
    exposure_fraction : float or None, default 0.001
        Exposure allowance relative to the longer exposure.
    dark_temperature_c : float or None, default 3.0
        Sensor temperature allowance of a dark against the frame it would correct,
        degrees Celsius.
    master_temperature_c : float or None, default 1.0
        Temperature allowance between the calibration frames of one master.
    rotation_deg : float or None, default 2.0
        Rotator angle allowance of flats, degrees.
    focal_length_mm : float or None, default 1.0
        Focal length allowance, millimetres.
    flat_session_seconds : int or None, default 86400
        Longest time between the flats of one session, seconds.

    Raises
    ------
    TypeError
        A value of the wrong type.
    OverflowError
        A negative or too large ``flat_session_seconds``.
    """

    def __new__(
        cls,
        exposure_seconds: float | None = None,
        exposure_fraction: float | None = None,
        dark_temperature_c: float | None = None,
        master_temperature_c: float | None = None,
        rotation_deg: float | None = None,
        focal_length_mm: float | None = None,
        flat_session_seconds: int | None = None,
    ) -> MatchTolerances: ...
    @property
    def exposure_seconds(self) -> float:
        """Absolute exposure allowance of a dark, seconds."""
    @property
    def exposure_fraction(self) -> float:
        """Exposure allowance relative to the longer exposure."""
    @property
    def dark_temperature_c(self) -> float:
        """Temperature allowance of a dark against its frame, degrees Celsius."""
    @property
    def master_temperature_c(self) -> float:
        """Temperature allowance between the frames of one master, degrees Celsius."""
    @property
    def rotation_deg(self) -> float:
        """Rotator angle allowance of flats, degrees."""
    @property
    def focal_length_mm(self) -> float:
        """Focal length allowance, millimetres."""
    @property
    def flat_session_seconds(self) -> int:
        """Longest time between the flats of one session, seconds."""

def sensor_matches(reference: FrameSignature, candidate: FrameSignature) -> bool:
    """Whether two frames came off the same sensor in the same mode.

    Camera, size, channels, binning, gain, offset, readout mode and Bayer pattern.

    Parameters
    ----------
    reference : FrameSignature
        The frame to be corrected (the light).
    candidate : FrameSignature
        The calibration frame or master considered for it.
    """

def optics_match(
    reference: FrameSignature,
    candidate: FrameSignature,
    tolerances: MatchTolerances | None = None,
) -> bool:
    """Whether a flat describes the same optical path as what it would correct.

    Filter, telescope, focal length (within ``tolerances.focal_length_mm``) and rotator
    angle (within ``tolerances.rotation_deg``).

    Parameters
    ----------
    reference : FrameSignature
        The frame to be corrected (the light).
    candidate : FrameSignature
        The calibration frame or master considered for it.
    tolerances : MatchTolerances or None, default None
        ``None`` takes ``MatchTolerances()``.
    """

def rotation_matches(
    reference: float | None,
    candidate: float | None,
    tolerance_deg: float | None = None,
) -> bool:
    """Whether two rotator angles are close enough to share a flat.

    Wraps at 360; an angle unknown on either side matches.

    Parameters
    ----------
    reference, candidate : float or None
        Rotator angles, degrees.
    tolerance_deg : float or None, default None
        ``None`` is 2.0 degrees.
    """

def describe_sensor_mismatch(reference: FrameSignature, candidate: FrameSignature) -> str:
    """Every sensor field two frames disagree on, with both readings (``gain light=100 master=200``).

    Or a note that the signatures disagree when no single field can be blamed.

    Parameters
    ----------
    reference : FrameSignature
        The frame to be corrected (the light).
    candidate : FrameSignature
        The calibration frame or master considered for it.
    """

def describe_optics_mismatch(
    reference: FrameSignature,
    candidate: FrameSignature,
    tolerances: MatchTolerances | None = None,
) -> str:
    """Every optical field two frames disagree on, with both readings.

    Rotation also reports the gap against the tolerance: ``rotation light=101.93deg
    master=104.24deg (2.31 deg apart, tolerance 2.00)``.

    Parameters
    ----------
    reference : FrameSignature
        The frame to be corrected (the light).
    candidate : FrameSignature
        The calibration frame or master considered for it.
    tolerances : MatchTolerances or None, default None
        ``None`` takes ``MatchTolerances()``.
    """

def exposure_matches(
    reference: FrameSignature,
    candidate: FrameSignature,
    tolerances: MatchTolerances | None = None,
) -> bool:
    """Whether a dark's exposure suits the frame it would be subtracted from.

    Reads ``exposure_seconds`` from both signatures and allows ``tolerances.exposure_seconds``
    or ``tolerances.exposure_fraction`` of the longer exposure.

    Parameters
    ----------
    reference : FrameSignature
        The frame to be corrected.
    candidate : FrameSignature
        The dark.
    tolerances : MatchTolerances or None, default None
        ``None`` takes ``MatchTolerances()``.
    """

def temperature_matches(
    reference: FrameSignature,
    candidate: FrameSignature,
    tolerances: MatchTolerances | None = None,
) -> bool:
    """Whether a dark's sensor temperature suits the frame it would be subtracted from.

    Reads ``camera_temp_c`` from both signatures; they must be within
    ``tolerances.dark_temperature_c``. A reference without a temperature accepts anything.

    Parameters
    ----------
    reference : FrameSignature
        The frame to be corrected.
    candidate : FrameSignature
        The dark.
    tolerances : MatchTolerances or None, default None
        ``None`` takes ``MatchTolerances()``.
    """

def coherent_subset(
    candidates: Sequence[FrameSignature],
    flats: bool = False,
    minimum: int = 2,
    tolerances: MatchTolerances | None = None,
) -> list[FrameSignature]:
    """The subset of the candidates that can actually be averaged into one master, as copies.

    See :func:`coherent_subset_indices` for the rule.

    Parameters
    ----------
    candidates : list of FrameSignature
        Calibration frames that already match the light.
    flats : bool, default False
        Additionally require a shared session (``tolerances.flat_session_seconds``) and
        rotator angle.
    minimum : int, default 2
        The group size that ends the search.
    tolerances : MatchTolerances or None, default None
        ``None`` takes ``MatchTolerances()``; ``master_temperature_c`` bounds the
        temperatures.
    """

def coherent_subset_indices(
    candidates: Sequence[FrameSignature],
    flats: bool = False,
    minimum: int = 2,
    tolerances: MatchTolerances | None = None,
) -> list[int]:
    """The subset of the candidates that can actually be averaged into one master.

    Matching says what may be used; this says what may be combined, since frames that
    each suit the light can still disagree with each other. Each candidate in turn is an
    anchor; the first whose group (the candidates within the temperature tolerance of it,
    and for flats within the session and rotation tolerances) holds at least ``minimum``
    frames is returned. When none does, the first candidate's group is returned, shorter
    than ``minimum``: check its length. Sort the candidates with
    :func:`sort_by_proximity` first to prefer the nearest frames.

    Returns what :func:`coherent_subset` would, as positions into the candidates rather
    than copies: a FrameSignature is only the part of a frame that decides whether it
    belongs with another, and a copy cannot be traced back to the caller's record. A
    caller holding its own objects (rows, paths, data classes) asks for positions and
    indexes its own list.

    Parameters
    ----------
    candidates, flats, minimum, tolerances
        As for :func:`coherent_subset`.
    """

def sort_by_proximity(
    frames: Sequence[FrameSignature],
    reference_unix: int | None = None,
) -> list[FrameSignature]:
    """Orders candidates by how close in time they were shot to ``reference_unix``, nearest first.

    Frames with no capture time sort last.

    Parameters
    ----------
    frames : list of FrameSignature
        The candidates; a new list is returned.
    reference_unix : int or None, default None
        The light's capture time, Unix seconds; ``None`` keeps the given order.
    """

def fit_flat_pedestal(light: NDArray[np.float32], flat: NDArray[np.float32]) -> float | None:
    """Fits the pedestal in the light, in the light's own units.

    Dividing by a flat only works on a signal that starts at zero, and without a bias or
    dark master the camera's offset is still there; sky background varies with the flat's
    own response, so the intercept of that line is the part that does not. The fit reads
    low by roughly 0.8 times the frame's noise by construction, since the per-tile sky is
    taken below the median so that stars cannot drag it up; that is the safe direction,
    and it cancels when two frames are compared.

    Parameters
    ----------
    light, flat : numpy.ndarray of float32, shape (height, width)
        One-channel images of one shape.

    Returns
    -------
    float or None
        ``None`` when the frame cannot support a fit (too few usable tiles, a flat too
        uniform to give the line a lever, or a slope saying the model does not describe the
        field), and the caller then carries on without a pedestal.

    Raises
    ------
    ValueError
        The arrays themselves are wrong (different shapes, or more than one channel).
    """
