"""Every file the package writes goes through write_file: the safe write of
the command and the gallery library (temporary file beside the target,
fsync, rename, fsync of the folder; the old file's mode, owner and group
kept; links followed to their target), which replaces only what the rules
allow."""

from __future__ import annotations

import os
from typing import Iterable, Union

PathLike = Union[str, os.PathLike]


def write_file(
    path: PathLike,
    data: Union[bytes, str],
    *,
    signature: Union[bytes, str] = b"",
    anywhere: bool = False,
    kind: str = "file",
    inputs: Iterable[PathLike] = (),
) -> None:
    """Write data (str as UTF-8) to path safely.

    A file already at path is replaced only when it is a regular file, is
    none of inputs (compared by device and inode), and is empty or begins
    with signature (with anywhere: holds it within its first 256 bytes); a
    folder, device, FIFO, socket or any other file is left as it is.  Raises
    OSError, naming the path and the cause, when nothing was written.
    """
    from . import _core

    if isinstance(data, str):
        data = data.encode("utf-8")
    if isinstance(signature, str):
        signature = signature.encode("utf-8")
    _core.write_file(
        os.fsdecode(os.fspath(path)),
        bytes(data),
        signature,
        anywhere,
        kind,
        [os.fsdecode(os.fspath(p)) for p in inputs],
    )
