"""Points a linked 64-bit PE image's load-configuration directory at the
structure the program defines as `_load_config_used`.

  pe_load_config.py IMAGE

Microsoft's linker and LLVM's do this themselves when that symbol is
defined; GNU ld (2.40, Debian 12's mingw-w64) does not, and has no option
for the dependent load flags either. This runs right after the link, while
the image still has its COFF symbol table: it finds the symbol, reads the
structure's own Size (its first four bytes), writes the RVA and that size
into data directory 10 and, since the image carries a checksum, computes it
again. Exits with 1, changing nothing, if the image is not PE32+ or lacks
the symbol."""

import struct
import sys

SYMBOL = b"_load_config_used"
LOAD_CONFIG_DIRECTORY = 10


def fail(message: str) -> int:
    print(f"pe_load_config: {message}", file=sys.stderr)
    return 1


def pe_checksum(image: bytes, checksum_offset: int) -> int:
    # The image's 16-bit one's-complement sum over 16-bit words, the
    # checksum field counted as zero, plus the file's length.
    total = 0
    data = image[:checksum_offset] + b"\0\0\0\0" + image[checksum_offset + 4:]
    if len(data) % 2:
        data += b"\0"
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16) + len(image)) & 0xFFFFFFFF


def main() -> int:
    path = sys.argv[1]
    image = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        return fail(f"{path} is not a PE image")
    coff = pe + 4
    _, sections, _, symbols_at, symbol_count, optional_size, _ = struct.unpack_from("<HHIIIHH", image, coff)
    optional = coff + 20
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        return fail(f"{path} is not a PE32+ image")
    checksum_offset = optional + 64
    directory = optional + 112 + 8 * LOAD_CONFIG_DIRECTORY
    section_table = optional + optional_size
    strings_at = symbols_at + 18 * symbol_count

    rva = None
    index = 0
    while index < symbol_count:
        entry = symbols_at + 18 * index
        name = bytes(image[entry:entry + 8])
        if name[:4] == b"\0\0\0\0":
            offset = strings_at + struct.unpack_from("<I", name, 4)[0]
            name = bytes(image[offset:image.index(b"\0", offset)])
        else:
            name = name.rstrip(b"\0")
        value, section, _, _, aux = struct.unpack_from("<IhHBB", image, entry + 8)
        if name == SYMBOL and 0 < section <= sections:
            section_rva = struct.unpack_from("<I", image, section_table + 40 * (section - 1) + 12)[0]
            rva = section_rva + value
            break
        index += 1 + aux
    if rva is None:
        return fail(f"{path} has no symbol {SYMBOL.decode()} (linked without it, or stripped)")

    for i in range(sections):
        header = section_table + 40 * i
        virtual_size, virtual_address, raw_size, raw_at = struct.unpack_from("<IIII", image, header + 8)
        if virtual_address <= rva < virtual_address + min(virtual_size, raw_size):
            file_offset = raw_at + rva - virtual_address
            break
    else:
        return fail(f"{SYMBOL.decode()} of {path} lies in no section's file data")
    size = struct.unpack_from("<I", image, file_offset)[0]

    struct.pack_into("<II", image, directory, rva, size)
    if struct.unpack_from("<I", image, checksum_offset)[0] != 0:
        struct.pack_into("<I", image, checksum_offset, pe_checksum(bytes(image), checksum_offset))
    with open(path, "r+b") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
