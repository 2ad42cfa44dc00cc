"""Hand-made XISF 1.0 files for tests, written from the format description.

A monolithic file is the 16-byte preamble ("XISF0100", header length, zero), the XML header
and the attached blocks. Headers are written as XML text in which "@BLOCKn@" stands for the
attachment location of the n-th attached block, so tests can write any element they like.
"""

import base64
import hashlib
import struct
import zlib

import lz4.block
import numpy as np
import zstandard

XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'
ROOT_OPEN = '<xisf version="1.0" xmlns="http://www.pixinsight.com/xisf">'

DTYPES = {
    "UInt8": "u1",
    "UInt16": "u2",
    "UInt32": "u4",
    "UInt64": "u8",
    "Float32": "f4",
    "Float64": "f8",
}


def document(body, root=ROOT_OPEN, declaration=XML_DECLARATION):
    """A header document: declaration, root element around `body`."""
    return f"{declaration}{root}{body}</xisf>"


def monolithic(header, blocks=(), align=64):
    """Bytes of a monolithic file whose header text holds @BLOCKn@ for each attached block."""
    blocks = list(blocks)
    start = 16 + len(header.encode()) + 32 * len(blocks)
    while True:
        positions, offset = [], start
        for block in blocks:
            offset += -offset % align
            positions.append(offset)
            offset += len(block)
        text = header
        for n, (block, position) in enumerate(zip(blocks, positions)):
            text = text.replace(f"@BLOCK{n}@", f"attachment:{position}:{len(block)}")
        raw = text.encode()
        if 16 + len(raw) <= start:
            break
        start = 16 + len(raw)
    out = bytearray(b"XISF0100" + struct.pack("<II", len(raw), 0) + raw)
    for block, position in zip(blocks, positions):
        out += b"\0" * (position - len(out)) + block
    return bytes(out)


def sample_bytes(array, sample_format, byte_order="little", storage="Planar"):
    """The stored samples of an (h, w) or (h, w, c) array, planar or pixel-interleaved."""
    order = "<" if byte_order == "little" else ">"
    array = np.asarray(array).astype(order + DTYPES[sample_format])
    if array.ndim == 3 and storage == "Planar":
        array = np.moveaxis(array, 2, 0)
    return np.ascontiguousarray(array).tobytes()


def shuffle(data, item_size):
    """Byte j of every item together, then the bytes that make no whole item."""
    items = len(data) // item_size
    body = np.frombuffer(data[: items * item_size], np.uint8).reshape(items, item_size)
    return body.T.tobytes() + data[items * item_size :]


def compress(data, codec, item_size=None, pieces=1):
    """(stored bytes, attributes) of `data` compressed by "zlib", "lz4", "lz4hc" or "zstd",
    shuffled first when item_size is given, in `pieces` independent sub-blocks."""
    plain = shuffle(data, item_size) if item_size else data
    step = -(-len(plain) // pieces) if plain else 0
    chunks = [plain[i : i + step] for i in range(0, len(plain), step)] if step else [b""]
    encode = {
        "zlib": zlib.compress,
        "lz4": lambda c: lz4.block.compress(c, store_size=False),
        "lz4hc": lambda c: lz4.block.compress(c, mode="high_compression", store_size=False),
        "zstd": lambda c: zstandard.ZstdCompressor().compress(c),
    }[codec]
    stored = [encode(c) for c in chunks]
    name = codec + ("+sh" if item_size else "")
    attributes = {"compression": f"{name}:{len(data)}" + (f":{item_size}" if item_size else "")}
    if pieces > 1:
        attributes["subblocks"] = ":".join(f"{len(s)},{len(c)}" for s, c in zip(stored, chunks))
    return b"".join(stored), attributes


def checksum(data, algorithm="sha1"):
    hashes = {"sha1": "sha1", "sha-1": "sha1", "sha256": "sha256", "sha-256": "sha256", "sha512": "sha512",
              "sha-512": "sha512", "sha3-256": "sha3_256", "sha3-512": "sha3_512"}
    return f"{algorithm}:{hashlib.new(hashes[algorithm], data).hexdigest()}"


def attributes_text(attributes):
    return "".join(f' {name}="{value}"' for name, value in attributes.items())


def image_element(array, sample_format, *, byte_order="little", storage="Planar", colour_space=None,
                  placement="attachment", block=0, attributes=None, children="", stored=None):
    """(Image element text, blocks) for `array`. placement: "attachment" (the block-th attached
    block), "inline:base64", "inline:hex", "embedded:base64" or "embedded:hex". `stored`
    replaces the sample bytes (compressed data, say); `attributes` adds or replaces any."""
    array = np.asarray(array)
    height, width = array.shape[:2]
    channels = array.shape[2] if array.ndim == 3 else 1
    data = sample_bytes(array, sample_format, byte_order, storage) if stored is None else stored
    attrs = {"geometry": f"{width}:{height}:{channels}", "sampleFormat": sample_format}
    if byte_order != "little":
        attrs["byteOrder"] = byte_order
    if storage != "Planar":
        attrs["pixelStorage"] = storage
    if colour_space:
        attrs["colorSpace"] = colour_space
    content, blocks = "", []
    if placement == "attachment":
        attrs["location"] = f"@BLOCK{block}@"
        blocks = [data]
    elif placement.startswith("inline:"):
        attrs["location"] = placement
        content = text_block(data, placement.split(":")[1])
    else:
        attrs["location"] = "embedded"
        encoding = placement.split(":")[1]
        children += f'<Data encoding="{encoding}">{text_block(data, encoding)}</Data>'
    attrs.update(attributes or {})
    attrs = {k: v for k, v in attrs.items() if v is not None}
    return f"<Image{attributes_text(attrs)}>{content}{children}</Image>", blocks


def text_block(data, encoding):
    return base64.b64encode(data).decode() if encoding == "base64" else data.hex()


def image_file(array, sample_format, *, body_after="", body_before="", **options):
    """Bytes of a monolithic file holding one image."""
    element, blocks = image_element(array, sample_format, **options)
    return monolithic(document(body_before + element + body_after), blocks)


def data_blocks_file(blocks, nodes, next_override=None):
    """An XISF data-blocks file: signature, index nodes chained in order, then the blocks.
    Each node is a list of (identifier, ref): ref is a block index, None for a free entry, or
    a (position, length) pair written as it is. next_override maps a node index to the next
    position it names (to make loops or dangling chains)."""
    node_positions, offset = [], 16
    for entries in nodes:
        node_positions.append(offset)
        offset += 16 + 40 * len(entries)
    block_positions = []
    for block in blocks:
        block_positions.append(offset)
        offset += len(block)
    out = bytearray(b"XISB0100" + bytes(8))
    for k, entries in enumerate(nodes):
        following = node_positions[k + 1] if k + 1 < len(nodes) else 0
        following = (next_override or {}).get(k, following)
        out += struct.pack("<IIQ", len(entries), 0, following)
        for identifier, ref in entries:
            if ref is None:
                position, length = 0, 0
            elif isinstance(ref, tuple):
                position, length = ref
            else:
                position, length = block_positions[ref], len(blocks[ref])
            out += struct.pack("<QQQ16x", identifier, position, length)
    return bytes(out + b"".join(blocks))
