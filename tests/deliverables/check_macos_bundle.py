#!/usr/bin/env python3
"""Checks the macOS bundle's generated files, which cannot be built into a
bundle on this machine:

    check_macos_bundle.py DIR     (DIR holds Info.plist, PkgInfo, Quorvel.rsrc)

- Info.plist: the keys the Mac loader and the host read, and no others;
- PkgInfo: type and creator codes;
- Quorvel.rsrc: a resource file holding one PiPL resource, ID 16000, whose
  bytes are the property list written out below by hand: big-endian, with one
  entry-point property per processor of the universal binary.
"""

import os
import plistlib
import struct
import sys


def be16(v):
    return struct.pack(">H", v)


def be32(v):
    return struct.pack(">I", v)


def prop(code, length, data):
    """Vendor 8BIM and the property code; ID 0; recorded length; the data with
    its zero fill."""
    assert len(code) == 4 and len(data) % 4 == 0
    return b"8BIM" + code + be32(0) + be32(length) + data


EXPECTED_PIPL = b"".join(
    [
        be16(1),
        be32(0),
        be32(14),  # the Windows list, with two entry points in place of one
        prop(b"kind", 4, b"eFKT"),
        prop(b"name", 12, b"\x0aMK Quorvel\0"),
        prop(b"catg", 8, b"\x07Stylize"),
        prop(b"mi64", 12, b"EffectMain\0\0"),  # CodeMacIntel64
        prop(b"ma64", 12, b"EffectMain\0\0"),  # CodeMacARM64
        prop(b"ePVR", 4, be16(2) + be16(0)),
        prop(b"eSVR", 4, be16(13) + be16(29)),
        prop(b"eVER", 4, be32(0x00080E01)),
        prop(b"eINF", 2, be16(0) + b"\0\0"),
        prop(b"eGLO", 4, be32(0x06000004)),
        prop(b"eGL2", 4, be32(0x08001400)),
        prop(b"eMNA", 12, b"\x0aMK Quorvel\0"),
        prop(b"aeFL", 4, be32(8)),
        prop(b"eURL", 44, b"\x28https://mirelkin.example/quorvel/support\0\0\0"),
    ]
)


def expected_resource_file():
    """The Resource Manager's file layout with one resource and no names."""
    data = be32(len(EXPECTED_PIPL)) + EXPECTED_PIPL
    data_offset = 256
    map_offset = data_offset + len(data)
    map_length = 28 + 2 + 8 + 12
    header = be32(data_offset) + be32(map_offset) + be32(len(data)) + be32(map_length)
    resource_map = b"".join(
        [
            header,  # copy of the file header
            be32(0),  # next resource map (in memory)
            be16(0),  # file reference number (in memory)
            be16(0),  # map attributes
            be16(28),  # type list offset, from the map's start
            be16(map_length),  # name list offset: empty, at the end
            be16(0),  # number of types - 1
            b"PiPL" + be16(0) + be16(10),  # type, resources - 1, reference list offset
            # ID, no name, attributes 0 and data offset 0, handle slot
            be16(16000) + be16(0xFFFF) + be32(0) + be32(0),
        ]
    )
    return header + b"\0" * (data_offset - len(header)) + data + resource_map


EXPECTED_PLIST = {
    "CFBundleDevelopmentRegion": "en",
    "CFBundleExecutable": "Quorvel",
    "CFBundleIdentifier": "com.mirelkin.quorvel",
    "CFBundleInfoDictionaryVersion": "6.0",
    "CFBundleName": "MK Quorvel",
    "CFBundlePackageType": "eFKT",
    "CFBundleSignature": "FXTC",
    "CFBundleShortVersionString": "1.0.1",
    "CFBundleVersion": "1.0.1",
    "CFBundleSupportedPlatforms": ["MacOSX"],
}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_macos_bundle.py DIR\n")
        return 2
    folder = argv[1]

    def read(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    failures = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            failures.append(what)

    plist = plistlib.loads(read("Info.plist"))
    check(plist == EXPECTED_PLIST, "Info.plist: %s" % plist)
    check(read("PkgInfo") == b"eFKTFXTC", "PkgInfo")
    rsrc = read("Quorvel.rsrc")
    expected = expected_resource_file()
    same = rsrc == expected
    check(same, "Quorvel.rsrc bytes (%d) match the expected %d" % (len(rsrc), len(expected)))
    if not same:
        for i in range(0, max(len(rsrc), len(expected)), 16):
            a, b = rsrc[i : i + 16], expected[i : i + 16]
            if a != b:
                print("  at %4d: got      %s" % (i, a.hex(" ")))
                print("           expected %s" % b.hex(" "))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
