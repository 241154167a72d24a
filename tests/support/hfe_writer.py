"""The tests' own HFE writer and reader, apart from the library's: a raw floppy image written as
HFE with the choices that producers differ in, and an HFE file read back into sectors, so that
each side checks the other."""

import struct

A1 = 0x4489  # A1 with its clock cell missing
C2 = 0x5224


def crc16(data, crc=0xFFFF):
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def _word_bytes(word):
    """16 cells, the first in the highest bit, as two stored bytes (first cell lowest)."""
    cells = [(word >> i) & 1 for i in range(15, -1, -1)]
    return bytes(sum(cells[8 * k + j] << j for j in range(8)) for k in range(2))


def _mfm(last, byte):
    word = 0
    for i in range(7, -1, -1):
        bit = (byte >> i) & 1
        word = (word << 2) | ((1 if last == 0 and bit == 0 else 0) << 1) | bit
        last = bit
    return _word_bytes(word), last


_TABLE = [[_mfm(last, b) for b in range(256)] for last in (0, 1)]


class Side:
    """Stored bytes of one side, two a data byte."""

    def __init__(self):
        self.out = bytearray()
        self.last = 0

    def data(self, byte, count=1):
        for _ in range(count):
            stored, self.last = _TABLE[self.last][byte]
            self.out += stored

    def raw(self, word):
        self.out += _word_bytes(word)
        self.last = word & 1


def track_bytes(cylinder, head, sectors, order, gap3, side_bytes, lead=0, bad_crc=None,
                twice=None):
    """One side in the standard layout; sectors maps R to 512 bytes, order lists the Rs as they
    lie on the track. bad_crc: an R whose data CRC is spoiled; twice: an R written twice."""
    side = Side()
    side.data(0x4E, 80 + lead)
    side.data(0x00, 12)
    for _ in range(3):
        side.raw(C2)
    side.data(0xFC)
    side.data(0x4E, 50)
    laid = list(order) + ([twice] if twice else [])
    for n, r in enumerate(laid):
        side.data(0x00, 12)
        for _ in range(3):
            side.raw(A1)
        ident = bytes([0xFE, cylinder, head, r, 2])
        for b in ident + struct.pack(">H", crc16(b"\xa1\xa1\xa1" + ident)):
            side.data(b)
        side.data(0x4E, 22)
        side.data(0x00, 12)
        for _ in range(3):
            side.raw(A1)
        data = sectors[r] if n < len(order) else bytes(512)
        block = b"\xfb" + data
        crc = crc16(b"\xa1\xa1\xa1" + block)
        if r == bad_crc:
            crc ^= 0x0101
        for b in block + struct.pack(">H", crc):
            side.data(b)
        side.data(0x4E, gap3)
    while len(side.out) < side_bytes:
        side.data(0x4E)
    return bytes(side.out[:side_bytes])


def write(image, interleave=1, gap3=None, encoding=0, version=1, opcodes=False, pad=0x88,
          lead=0, side_bytes=None, spoil=None):
    """A raw 720 KB or 1.44 MB image as an HFE file. spoil: (kind, cylinder, head, arg) for a
    hostile file: 'crc' (R), 'twice' (R), 'silent' (a side of zeros), 'length' (the list's
    length), 'list' (the list's offset)."""
    count = {737280: 9, 1474560: 18}[len(image)]
    rate = 250 if count == 9 else 500
    gap3 = gap3 if gap3 is not None else (84 if count == 9 else 108)
    side_bytes = side_bytes or rate * 50
    blocks = (side_bytes + 255) // 256
    header = bytearray(b"\xff" * 512)
    header[0:8] = b"HXCHFEV3" if version == 3 else b"HXCPICFE"
    struct.pack_into("<BBBBHHBBHBB", header, 8, 0, 80, 2, encoding, rate, 0, 1 if count == 18 else 0,
                     1, 1, 0xFF, 0xFF)
    order = []
    r = 0
    seen = set()
    for _ in range(count):  # sector numbers in interleave order
        while r in seen:
            r = (r + 1) % count
        order.append(r + 1)
        seen.add(r)
        r = (r + interleave) % count
    tracks = bytearray()
    listing = bytearray(b"\xff" * 512)
    for c in range(80):
        offset = 2 + c * blocks
        length = side_bytes * 2
        if spoil and spoil[0] == "length" and spoil[1] == c:
            length = spoil[3]
        struct.pack_into("<HH", listing, c * 4, offset, length)
        sides = []
        for h in range(2):
            base = ((c * 2 + h) * count) * 512
            sectors = {n + 1: image[base + n * 512:base + (n + 1) * 512] for n in range(count)}
            hit = spoil and spoil[1] == c and spoil[2] == h
            stored = track_bytes(c, h, sectors, order, gap3, side_bytes, lead,
                                 bad_crc=spoil[3] if hit and spoil[0] == "crc" else None,
                                 twice=spoil[3] if hit and spoil[0] == "twice" else None)
            if hit and spoil[0] == "silent":
                stored = bytes(side_bytes)
            if opcodes:
                # No-ops and an index mark in the gap before the first mark, where a v3 writer
                # puts them; each replaces a stored gap byte so the cells stay aligned.
                stored = (stored[:10] + b"\x8f" + b"\x0f" * 3 + stored[10:])[:side_bytes]
            sides.append(stored.ljust(blocks * 256, bytes([pad])))
        for b in range(blocks):
            tracks += sides[0][b * 256:(b + 1) * 256] + sides[1][b * 256:(b + 1) * 256]
    if spoil and spoil[0] == "list":
        struct.pack_into("<H", header, 0x12, spoil[3])
    return bytes(header) + bytes(listing) + bytes(tracks)


_CELLS = ["".join(str((b >> k) & 1) for k in range(8)) for b in range(256)]
_SYNC = format(A1, "016b")


def read(data):
    """The raw image an HFE file's sectors hold: (image, damage lines)."""
    assert data[:8] in (b"HXCPICFE", b"HXCHFEV3"), "not HFE"
    v3 = data[:8] == b"HXCHFEV3"
    cylinders, sides = data[9], data[10]
    listing = struct.unpack_from("<H", data, 0x12)[0] * 512
    found = {}
    damage = []
    for c in range(cylinders):
        offset, length = struct.unpack_from("<HH", data, listing + c * 4)
        for h in range(sides):
            stored = bytearray()
            for i in range(length // 2):
                stored.append(data[offset * 512 + (i // 256) * 512 + h * 256 + i % 256])
            cells = []
            i = 0
            while i < len(stored):
                b = stored[i]
                i += 1
                if v3 and b in (0x0F, 0x8F):
                    continue
                if v3 and b == 0x4F:
                    i += 1
                    continue
                cells.append(_CELLS[b])
            cells = "".join(cells)
            k, pending = 0, None

            def byte_at(at):
                return int(cells[at + 1:at + 16:2], 2)

            while True:
                k = cells.find(_SYNC, k)
                if k < 0:
                    break
                k += 16
                while cells.startswith(_SYNC, k):
                    k += 16
                if k + 16 > len(cells):
                    break
                mark = byte_at(k)
                k += 16
                if mark == 0xFE and k + 96 <= len(cells):
                    ident = bytes(byte_at(k + 16 * j) for j in range(6))
                    k += 96
                    pending = ident if crc16(b"\xa1\xa1\xa1\xfe" + ident) == 0 else None
                elif mark in (0xFB, 0xF8) and pending and k + 16 * 514 <= len(cells):
                    block = bytes(byte_at(k + 16 * j) for j in range(514))
                    k += 16 * 514
                    key = (c, h, pending[2])
                    if crc16(bytes([0xA1, 0xA1, 0xA1, mark]) + block) != 0:
                        damage.append("cylinder %d head %d sector %d fails its data CRC" % key)
                    elif key in found:
                        damage.append("cylinder %d head %d sector %d is held twice" % key)
                    else:
                        found[key] = block[:512]
                    pending = None
    count = max((r for (_, _, r) in found), default=0)
    image = bytearray()
    for c in range(cylinders):
        for h in range(sides):
            for r in range(1, count + 1):
                if (c, h, r) not in found:
                    damage.append("cylinder %d head %d sector %d is missing" % (c, h, r))
                image += found.get((c, h, r), bytes(512))
    return bytes(image), damage
