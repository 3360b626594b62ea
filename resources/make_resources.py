#!/usr/bin/env python3
"""Writes the property lists that the hosts' loaders read before any code runs.

    make_resources.py OUT_DIR VERSION

writes, from the one table below and the release number VERSION (major.minor.fix,
the build's project(VERSION)):

  OUT_DIR/Quorvel.rc                 Windows: PIPL 16000 (language 1033), for windres
  OUT_DIR/Quorvel.pipl               the same PiPL bytes as a plain file, for the tests
  OUT_DIR/macos/Info.plist           macOS bundle: Contents/Info.plist
  OUT_DIR/macos/PkgInfo              macOS bundle: Contents/PkgInfo
  OUT_DIR/macos/Quorvel.rsrc         macOS bundle: Contents/Resources/Quorvel.rsrc

The host reads the effect's kind, name, category and entry point from the
PiPL to list the effect without loading it, and checks the version and flag
words against what GlobalSetup reports. host/identity.h carries the same values
for the code; tests/deliverables compares the two.
"""

import os
import plistlib
import struct
import sys

# ---- The one place for the values the hosts read from the property lists ----
EFFECT = {
    "name": "MK Quorvel",
    "match_name": "MK Quorvel",
    "category": "Stylize",
    "entry_point": "EffectMain",
    "kind": "eFKT",
    "pipl_version": (2, 0),  # AE_PiPL_Version: major, minor
    "api_version": (13, 29),  # AE_Effect_Spec_Version: the effect API written for
    # The effect version word: the release number given on the command line,
    # at this stage and build (PF_VERSION(1, 0, 1, release, 1) is 0x00080E01).
    "stage": 3,  # PF_Stage_RELEASE
    "build": 1,
    "info_flags": 0,
    # NON_PARAM_VARY | DEEP_COLOR_AWARE | SEND_UPDATE_PARAMS_UI
    "global_out_flags": 0x00000004 | 0x02000000 | 0x04000000,
    # SUPPORTS_SMART_RENDER | FLOAT_COLOR_AWARE | SUPPORTS_THREADED_RENDERING
    "global_out_flags_2": 0x00000400 | 0x00001000 | 0x08000000,
    "reserved_info": 8,
    # Shown by the host next to the effect; the maker's support page.
    "support_url": "https://mirelkin.example/quorvel/support",
}

# The macOS bundle around the same module.
BUNDLE = {
    "executable": "Quorvel",
    "identifier": "com.mirelkin.quorvel",
    # Type and creator codes: an effect, and After Effects' creator code, by
    # which the host and its sister applications recognise their plug-ins.
    "package_type": "eFKT",
    "signature": "FXTC",
}

PIPL_ID = 16000
VENDOR = "8BIM"

# Entry-point property codes, one per processor the module is built for.
ENTRY_WIN64_X86 = "8664"  # CodeWin64X86
ENTRY_MAC_X86_64 = "mi64"  # CodeMacIntel64
ENTRY_MAC_ARM64 = "ma64"  # CodeMacARM64


def effect_version(release):
    """The PF_VERSION word of release 'major.minor.fix' (7, 4 and 4 bits, then
    the stage in 2 bits and the build in 9)."""
    major, minor, fix = (int(part) for part in release.split("."))
    if major > 0x7F or minor > 0xF or fix > 0xF:
        raise ValueError("release %s does not fit an effect version word" % release)
    return (major << 19) | (minor << 15) | (fix << 11) | (EFFECT["stage"] << 9) | EFFECT["build"]


def version_string(version):
    """'major.minor.fix' of a PF_VERSION word (7, 4 and 4 bits from bit 19 down)."""
    return "%d.%d.%d" % ((version >> 19) & 0x7F, (version >> 15) & 0xF, (version >> 11) & 0xF)


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def counted(text):
    raw = text.encode("ascii")
    if len(raw) > 255:
        raise ValueError("a counted string holds at most 255 characters: %r" % text)
    return pad4(bytes([len(raw)]) + raw)


def terminated(text):
    return pad4(text.encode("ascii") + b"\0")


def pipl(order, entry_codes, version):
    """The PiPL resource data. order is '<' (Windows) or '>' (macOS resource
    data, which the Mac loader reads big-endian). Four-character codes are
    32-bit numbers in that byte order, so on Windows they read reversed."""

    def code(text):
        raw = text.encode("ascii")
        assert len(raw) == 4, text
        return struct.pack(order + "I", int.from_bytes(raw, "big"))

    def u16(*values):
        return b"".join(struct.pack(order + "H", v) for v in values)

    def u32(value):
        return struct.pack(order + "I", value)

    e = EFFECT
    props = [
        ("kind", code(e["kind"]), None),
        ("name", counted(e["name"]), None),
        ("catg", counted(e["category"]), None),
    ]
    props += [(c, terminated(e["entry_point"]), None) for c in entry_codes]
    props += [
        ("ePVR", u16(*e["pipl_version"]), None),
        ("eSVR", u16(*e["api_version"]), None),
        ("eVER", u32(version), None),
        # A 16-bit value: the recorded length is 2, the fill keeps the next
        # property on a 4-byte boundary.
        ("eINF", pad4(u16(e["info_flags"])), 2),
        ("eGLO", u32(e["global_out_flags"]), None),
        ("eGL2", u32(e["global_out_flags_2"]), None),
        ("eMNA", counted(e["match_name"]), None),
        ("aeFL", u32(e["reserved_info"]), None),
        ("eURL", counted(e["support_url"]), None),
    ]
    out = u16(1) + u32(0) + u32(len(props))
    for prop_code, data, length in props:
        out += code(VENDOR) + code(prop_code) + u32(0)
        out += u32(len(data) if length is None else length) + data
    return out


def windows_rc(data):
    """A windres source holding data as the user-defined resource PIPL 16000,
    English (United States). windres stores plain numbers in a user-defined
    resource as little-endian 16-bit words, so the bytes are written in pairs."""
    assert len(data) % 2 == 0
    words = [data[i] | (data[i + 1] << 8) for i in range(0, len(data), 2)]
    lines = [
        "// Generated by resources/make_resources.py: edit that file, not this one.",
        "// The effect's property list, read by the host before it loads the module.",
        "LANGUAGE 0x09, 0x01  // LANG_ENGLISH, SUBLANG_ENGLISH_US: 1033",
        "%d PIPL" % PIPL_ID,
        "BEGIN",
    ]
    for i in range(0, len(words), 8):
        chunk = words[i : i + 8]
        last = i + 8 >= len(words)
        lines.append("  " + ", ".join("0x%04X" % w for w in chunk) + ("" if last else ","))
    lines.append("END")
    return "\n".join(lines) + "\n"


def mac_resource_file(resources):
    """A resource file in the data fork (the Resource Manager's file format,
    as Rez writes it into Contents/Resources/<executable>.rsrc). resources is a
    list of (type, id, data); no names, no attributes."""
    header_size = 256  # 16-byte header, then system and application areas
    data_area = b""
    offsets = []
    for _, _, data in resources:
        offsets.append(len(data_area))
        data_area += struct.pack(">I", len(data)) + data

    types = []
    for rtype, rid, _ in resources:
        if rtype not in types:
            types.append(rtype)
    # The map starts with a header copy, next-map handle, file reference,
    # attributes and the two list offsets: 28 bytes.
    type_list_offset = 28
    type_list = struct.pack(">H", len(types) - 1)
    ref_lists = b""
    ref_base = 2 + 8 * len(types)  # reference lists follow the type entries
    for rtype in types:
        mine = [(rid, offsets[i]) for i, (t, rid, _) in enumerate(resources) if t == rtype]
        type_list += rtype.encode("ascii")
        type_list += struct.pack(">HH", len(mine) - 1, ref_base + len(ref_lists))
        for rid, offset in mine:
            # ID, no name (-1), attributes 0 in the top byte over the 24-bit
            # data offset, handle slot.
            assert offset < (1 << 24)
            ref_lists += struct.pack(">hhI", rid, -1, offset) + b"\0" * 4
    map_length = type_list_offset + len(type_list) + len(ref_lists)
    header = struct.pack(
        ">IIII", header_size, header_size + len(data_area), len(data_area), map_length
    )
    resource_map = header + struct.pack(">IHHHH", 0, 0, 0, type_list_offset, map_length)
    resource_map += type_list + ref_lists
    return header + b"\0" * (header_size - len(header)) + data_area + resource_map


def info_plist(version_word):
    version = version_string(version_word)
    return plistlib.dumps(
        {
            "CFBundleDevelopmentRegion": "en",
            "CFBundleExecutable": BUNDLE["executable"],
            "CFBundleIdentifier": BUNDLE["identifier"],
            "CFBundleInfoDictionaryVersion": "6.0",
            "CFBundleName": EFFECT["name"],
            "CFBundlePackageType": BUNDLE["package_type"],
            "CFBundleSignature": BUNDLE["signature"],
            "CFBundleShortVersionString": version,
            "CFBundleVersion": version,
            "CFBundleSupportedPlatforms": ["MacOSX"],
        },
        fmt=plistlib.FMT_XML,
        sort_keys=True,
    )


def write(path, data):
    """Writes only when the bytes change, so an unchanged resource does not
    relink the module."""
    if isinstance(data, str):
        data = data.encode("ascii")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_resources.py OUT_DIR VERSION\n")
        return 2
    out = argv[1]
    version = effect_version(argv[2])
    windows = pipl("<", [ENTRY_WIN64_X86], version)
    mac = pipl(">", [ENTRY_MAC_X86_64, ENTRY_MAC_ARM64], version)
    write(os.path.join(out, "Quorvel.rc"), windows_rc(windows))
    write(os.path.join(out, "Quorvel.pipl"), windows)
    write(os.path.join(out, "macos", "Info.plist"), info_plist(version))
    write(os.path.join(out, "macos", "PkgInfo"), BUNDLE["package_type"] + BUNDLE["signature"])
    write(
        os.path.join(out, "macos", BUNDLE["executable"] + ".rsrc"),
        mac_resource_file([("PiPL", PIPL_ID, mac)]),
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
