#!/usr/bin/env python3
"""Checks the application manifest the Windows loader reads from tarvelon.exe: RT_MANIFEST resource 1."""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
MANIFEST_ID = 1
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def resource_bytes(image, type_id, name_id):
    """The first language's bytes of resource (type_id, name_id); None when the image has none."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if resource_size == 0:
        return None
    table = []
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", image, optional + optional_size + 40 * i + 8)
        table.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, length, raw in table:
            if start <= rva < start + length:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} outside every section")

    root = offset(resource_rva)

    def entry(directory, wanted):
        named, ids = struct.unpack_from("<HH", image, root + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, root + directory + 16 + 8 * i)
            if wanted is None or (not name & 0x80000000 and name == wanted):
                return target
        return None

    level = 0
    for wanted in (type_id, name_id, None):
        target = entry(level, wanted)
        if target is None:
            return None
        level = target & 0x7FFFFFFF
    data_rva, data_size = struct.unpack_from("<II", image, root + level)
    start = offset(data_rva)
    return image[start:start + data_size]


def problems(manifest):
    found = []
    root = ET.fromstring(manifest)
    if root.tag != f"{{{ASM_V1}}}assembly":
        return [f"root element {root.tag}"]
    identity = root.find(f"{{{ASM_V1}}}assemblyIdentity")
    if identity is None or not {"type", "name", "version"} <= identity.attrib.keys():
        found.append("assemblyIdentity with type, name and version")
    supported = [e.get("Id", "").lower() for e in root.iter(f"{{{COMPATIBILITY}}}supportedOS")]
    if WINDOWS_10 not in supported:
        found.append(f"supportedOS {WINDOWS_10}")
    settings = root.find(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
    if settings is None:
        return found + ["application/windowsSettings"]

    def setting(namespace, name):
        element = settings.find(f"{{{namespace}}}{name}")
        return None if element is None else (element.text or "").strip().lower()

    if setting(SETTINGS_2016, "longPathAware") != "true":
        found.append("longPathAware true")
    # The window is laid out in 96-DPI pixels: the system scales it; nothing may claim awareness.
    if setting(SETTINGS_2016, "dpiAwareness") != "unaware":
        found.append("dpiAwareness unaware")
    if setting(SETTINGS_2005, "dpiAware") not in (None, "false"):
        found.append("no dpiAware other than false")
    if setting("http://schemas.microsoft.com/SMI/2017/WindowsSettings", "gdiScaling") is not None:
        found.append("no gdiScaling")
    for identity in root.iter(f"{{{ASM_V1}}}assemblyIdentity"):
        if identity.get("name") == "Microsoft.Windows.Common-Controls":
            found.append("no Common Controls dependency: the window is made for the classic controls")
    return found


def main():
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    manifest = resource_bytes(image, RT_MANIFEST, MANIFEST_ID)
    if manifest is None:
        print(f"{sys.argv[1]}: no RT_MANIFEST resource {MANIFEST_ID}")
        return 1
    missing = problems(manifest)
    for problem in missing:
        print(f"{sys.argv[1]}: manifest lacks {problem}")
    if not missing:
        print(f"{sys.argv[1]}: manifest resource {MANIFEST_ID} holds every setting")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
