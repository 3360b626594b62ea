#!/usr/bin/env python3
"""Checks the built Windows module as a host's loader sees it, without Windows:

    check_aex.py path/to/Quorvel.aex

- a PE32+ DLL for x64;
- exports exactly EffectMain and PluginDataEntryFunction;
- imports only DLLs that every Windows has (the C++ runtime is inside);
- one PIPL resource, ID 16000, English (United States), whose bytes are the
  property list written out below by hand from the effect's identity.

Uses Debian's python3-pefile.
"""

import struct
import sys

import pefile


def le16(v):
    return struct.pack("<H", v)


def le32(v):
    return struct.pack("<I", v)


def prop(code, length, data):
    """Vendor "8BIM" and the property code, both stored reversed; ID 0; the
    recorded length; the data with its zero fill."""
    assert len(code) == 4 and len(data) % 4 == 0
    return b"MIB8" + code + le32(0) + le32(length) + data


# The PiPL, property by property. Four-character codes read reversed because
# they are little-endian numbers; counted strings are a length byte and the
# characters; every data area is filled with zeros to a multiple of 4.
EXPECTED_PIPL = b"".join(
    [
        le16(1),  # resource structure
        le32(0),  # version
        le32(13),  # property count
        prop(b"dnik", 4, b"TKFe"),  # kind: eFKT, an effect
        prop(b"eman", 12, b"\x0aMK Quorvel\0"),  # name
        prop(b"gtac", 8, b"\x07Stylize"),  # category
        prop(b"4668", 12, b"EffectMain\0\0"),  # CodeWin64X86: the entry point
        prop(b"RVPe", 4, le16(2) + le16(0)),  # AE_PiPL_Version 2.0
        prop(b"RVSe", 4, le16(13) + le16(29)),  # AE_Effect_Spec_Version 13.29
        prop(b"REVe", 4, le32(0x00080E01)),  # AE_Effect_Version 1.0.1 release build 1
        prop(b"FNIe", 2, le16(0) + b"\0\0"),  # AE_Effect_Info_Flags: length 2, then fill
        # AE_Effect_Global_OutFlags: NON_PARAM_VARY | DEEP_COLOR_AWARE | SEND_UPDATE_PARAMS_UI
        prop(b"OLGe", 4, le32(0x00000004 | 0x02000000 | 0x04000000)),
        # AE_Effect_Global_OutFlags_2: SMART_RENDER | FLOAT_COLOR_AWARE | THREADED_RENDERING
        prop(b"2LGe", 4, le32(0x08001400)),
        prop(b"ANMe", 12, b"\x0aMK Quorvel\0"),  # match name
        prop(b"LFea", 4, le32(8)),  # AE_Reserved_Info
        # AE_Effect_Support_URL: 40 characters, 41 bytes counted, 44 with fill
        prop(b"LRUe", 44, b"\x28https://mirelkin.example/quorvel/support\0\0\0"),
    ]
)

PIPL_ID = 16000
LANG_EN_US = 1033

# Present on every Windows the host runs on. Anything else (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll) would have to be installed beside
# the module, and a host loads effects from its own folders.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll"}


def system_dll(name):
    name = name.lower()
    return name in SYSTEM_DLLS or name.startswith("api-ms-win-")


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_aex.py Quorvel.aex\n")
        return 2
    pe = pefile.PE(argv[1])
    failures = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            failures.append(what)

    amd64 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    check(pe.FILE_HEADER.Machine == amd64, "machine is x64")
    check(pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, "PE32+ image")
    check(pe.is_dll(), "a DLL")

    exports = []
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        exports = sorted(
            (s.name or b"").decode() or "#%d" % s.ordinal for s in pe.DIRECTORY_ENTRY_EXPORT.symbols
        )
    check(
        exports == ["EffectMain", "PluginDataEntryFunction"],
        "exports exactly the entry points: %s" % exports,
    )

    imports = [e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    imports += [e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    others = [d for d in imports if not system_dll(d)]
    check(imports != [] and others == [], "imports system DLLs only: %s" % imports)

    found = []
    types = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for rtype in types:
        type_name = str(rtype.name) if rtype.name is not None else rtype.id
        if type_name != "PIPL":
            continue
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                entry = lang.data.struct
                found.append((rid.id, lang.id, pe.get_data(entry.OffsetToData, entry.Size)))
    check(len(found) == 1, "one PIPL resource: %d" % len(found))
    if len(found) == 1:
        rid, lang, data = found[0]
        check(rid == PIPL_ID, "PIPL ID %s" % rid)
        check(lang == LANG_EN_US, "PIPL language %s" % lang)
        same = data == EXPECTED_PIPL
        check(same, "PIPL bytes (%d) match the expected %d" % (len(data), len(EXPECTED_PIPL)))
        if not same:
            for i in range(0, max(len(data), len(EXPECTED_PIPL)), 16):
                a, b = data[i : i + 16], EXPECTED_PIPL[i : i + 16]
                if a != b:
                    print("  at %4d: got      %s" % (i, a.hex(" ")))
                    print("           expected %s" % b.hex(" "))

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
