"""Type stubs of the compiled module orv._core (see the orv package)."""

import os
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
VERSION: Tuple[int, int, int]
SCORE_INVALID: int
MAX_GRID_AXIS: int
REFERENCE_CONFIG: dict
TEMPLATE_HEADER_BYTES: int
MAX_PIXELS: int
MAX_FILE_BYTES: int

_Template = Union[npt.NDArray[np.uint8], bytes, bytearray, memoryview]

def available_cores() -> int: ...
def default_score_scale(template_bytes: int, weights: Optional[Sequence[int]] = None) -> int: ...

class Extractor:
    def __init__(
        self,
        width: int = 128,
        height: int = 128,
        margin_x: int = 8,
        margin_y: int = 8,
        step_x: int = 13,
        step_y: int = 13,
        first_scale: int = 0,
        scale_step: float = 0.5,
        scales: int = 8,
        orientations: int = 16,
    ) -> None: ...
    @property
    def config(self) -> dict: ...
    @property
    def template_bytes(self) -> int: ...
    @property
    def shape(self) -> Tuple[int, int]: ...
    @property
    def grid_shape(self) -> Tuple[int, int]: ...
    @property
    def grid(self) -> Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]: ...
    def extract(self, image: npt.NDArray[np.uint8], min_texture: int = 0) -> npt.NDArray[np.uint8]: ...
    @overload
    def texture(self, templates: _Template) -> int: ...
    @overload
    def texture(self, templates: npt.NDArray[np.uint8]) -> Union[int, npt.NDArray[np.int32]]: ...
    def extract_many(
        self,
        images: Union[npt.NDArray[np.uint8], Sequence[npt.NDArray[np.uint8]]],
        threads: Optional[int] = None,
    ) -> npt.NDArray[np.uint8]: ...

def match(
    a: _Template,
    b: _Template,
    weights: Optional[Union[npt.ArrayLike, Sequence[int]]] = None,
    score_scale: Optional[int] = None,
    score_offset: int = 0,
) -> int: ...
def score_matrix(
    A: npt.NDArray[np.uint8],
    B: Optional[npt.NDArray[np.uint8]] = None,
    weights: Optional[Union[npt.ArrayLike, Sequence[int]]] = None,
    score_scale: Optional[int] = None,
    score_offset: int = 0,
    threads: Optional[int] = None,
) -> npt.NDArray[np.int32]: ...
def score_scale(
    template_bytes: int,
    weights: Optional[Union[npt.ArrayLike, Sequence[int]]] = None,
    score_scale: Optional[int] = None,
    score_offset: int = 0,
) -> Dict[str, Any]: ...
def load_image(
    path: str, fit: str, width: int, height: int, max_pixels: int, max_file_bytes: int
) -> npt.NDArray[np.uint8]: ...
def fit_image(
    image: npt.NDArray[np.uint8], fit: str, width: int, height: int, max_pixels: int
) -> npt.NDArray[np.uint8]: ...
def walk_inputs(
    paths: Sequence[str], kinds: str, raw: bool
) -> Tuple[List[Tuple[str, str, str]], List[str], List[str]]: ...
def resample(
    image: npt.NDArray[np.uint8], degrees: float, zoom: float, dx: float, dy: float
) -> npt.NDArray[np.uint8]: ...
def tolerance_variants(
    rotations: Sequence[float],
    zooms: Sequence[float],
    shifts: Sequence[float],
    turns: Sequence[int],
    moves: Sequence[int],
) -> Tuple[List[Tuple[float, float, float, float]], List[Tuple[int, int, int]]]: ...
def write_template_file(path: str, template: _Template, extractor: Extractor) -> None: ...
def write_file(
    path: str,
    data: bytes,
    signature: bytes = ...,
    anywhere: bool = ...,
    kind: str = ...,
    inputs: List[str] = ...,
) -> None: ...

class GalleryLock:
    held: bool
    def release(self) -> None: ...
    def __enter__(self) -> "GalleryLock": ...
    def __exit__(self, *args: Any) -> None: ...
def read_template_file(
    path: str, extractor: Optional[Extractor] = None
) -> Tuple[npt.NDArray[np.uint8], dict]: ...

class Gallery:
    def __init__(self, **config: Any) -> None: ...
    @staticmethod
    def open(path: str, config: Optional[Dict[str, Any]] = None, mapped: bool = False) -> "Gallery": ...
    @staticmethod
    def lock(path: str, wait: bool = True) -> GalleryLock: ...
    def save(self, path: str) -> None: ...
    def add(self, id: str, templates: np.ndarray, weights: Optional[Sequence[int]] = None) -> None: ...
    def replace(
        self, id: str, templates: np.ndarray, weights: Optional[Sequence[int]] = None
    ) -> None: ...
    def remove(self, id: str) -> None: ...
    def reserve(self, records: int, templates: Optional[int] = None) -> None: ...
    def __len__(self) -> int: ...
    def ids(self) -> List[str]: ...
    @property
    def info(self) -> Dict[str, Any]: ...
    @property
    def template_bytes(self) -> int: ...
    def search(
        self,
        probe: Any,
        k: int = 10,
        weights: Optional[Sequence[int]] = None,
        score_scale: Optional[int] = None,
        score_offset: int = 0,
        threshold: Optional[int] = None,
        threads: Optional[int] = None,
        *,
        agreements: bool = False,
    ) -> Tuple[Any, ...]: ...
    def search_many(
        self,
        probes: np.ndarray,
        k: int = 10,
        weights: Optional[Sequence[int]] = None,
        score_scale: Optional[int] = None,
        score_offset: int = 0,
        threshold: Optional[int] = None,
        threads: Optional[int] = None,
        *,
        agreements: bool = False,
    ) -> List[Tuple[Any, ...]]: ...
    def search_variants(
        self,
        variants: np.ndarray,
        k: int = 10,
        weights: Optional[Sequence[int]] = None,
        score_scale: Optional[int] = None,
        score_offset: int = 0,
        threshold: Optional[int] = None,
        threads: Optional[int] = None,
    ) -> Tuple[List[str], np.ndarray, np.ndarray, np.ndarray]: ...

def template_variant(
    template: _Template,
    rotation: int = 0,
    shift_columns: int = 0,
    shift_rows: int = 0,
    columns: int = 9,
    rows: int = 9,
    scales: int = 8,
    orientations: int = 16,
) -> Tuple[npt.NDArray[np.uint8], npt.NDArray[np.int32]]: ...
def fuse_weights(
    templates: np.ndarray, weights: Optional[Sequence[int]] = None
) -> npt.NDArray[np.int32]: ...
