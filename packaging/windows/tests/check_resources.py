#!/usr/bin/env python3
"""Reads the icon group, version resource, application manifest and installer-type marker back from a built
Windows executable and compares them with what the shell must carry.

usage: check_resources.py <executable> <icon.ico>
"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ENGLISH_US = 1033

# The icon group in directory order: size in pixels, the RT_ICON id of the image.
ICON_IMAGES = [(32, 1), (16, 2), (24, 3), (48, 4), (64, 5), (256, 6)]
ICON_GROUP_ID = 32512

VERSION_STRINGS = {
    "CompanyName": "zelbarion",
    "FileDescription": "Zelbarion FRP",
    "FileVersion": "0.5.5",
    "ProductName": "Zelbarion FRP",
    "ProductVersion": "0.5.5",
}

ASM = "{urn:schemas-microsoft-com:asm.v1}"
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}

MARKER = b"__ZB_BUNDLE_TYPE_VAR_NSIS__"

EXE, ICO = None, None


def load():
    with open(EXE, "rb") as f:
        pe = pefile.PE(data=f.read())
    resources = {}  # type -> {id: {language: bytes}}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for rtype in directory.entries if directory else []:
        by_id = resources.setdefault(rtype.id if rtype.name is None else str(rtype.name), {})
        for rid in rtype.directory.entries:
            langs = by_id.setdefault(rid.id if rid.name is None else str(rid.name), {})
            for lang in rid.directory.entries:
                entry = lang.data.struct
                langs[lang.id] = pe.get_data(entry.OffsetToData, entry.Size)
    return pe, resources


def ico_images(data):
    """The images of an .ico file in directory order: (width byte, height byte, bytes)."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), "not an icon file"
    images = []
    for i in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width, height, data[offset:offset + size]))
    return images


def group_entries(data):
    """The entries of an icon group resource (GRPICONDIR), in its order."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    fields = ("width", "height", "colors", "reserved", "planes", "bit_count", "bytes", "id")
    entries = [dict(zip(fields, struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i))) for i in range(count)]
    return (reserved, kind, len(data) == 6 + 14 * count), entries


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe, cls.res = load()
        with open(ICO, "rb") as f:
            cls.ico = ico_images(f.read())

    def languages(self, rtype, rid):
        return sorted(self.res.get(rtype, {}).get(rid, {}))

    def only(self, rtype, rid):
        self.assertIn(rid, self.res.get(rtype, {}), f"resource {rtype}/{rid}")
        langs = self.res[rtype][rid]
        self.assertEqual(len(langs), 1, f"resource {rtype}/{rid} in several languages: {sorted(langs)}")
        return next(iter(langs.values()))


class ResourceTable(Resources):
    def test_the_executable_carries_these_resources_and_no_others(self):
        found = {rtype: sorted(ids) for rtype, ids in self.res.items()}
        self.assertEqual(found, {RT_ICON: [1, 2, 3, 4, 5, 6], RT_GROUP_ICON: [ICON_GROUP_ID],
                                 RT_VERSION: [1], RT_MANIFEST: [1]})


class IconGroup(Resources):
    def test_group_and_images_are_english_us(self):
        self.assertEqual(self.languages(RT_GROUP_ICON, ICON_GROUP_ID), [ENGLISH_US])
        for _, image_id in ICON_IMAGES:
            self.assertEqual(self.languages(RT_ICON, image_id), [ENGLISH_US], f"image {image_id}")

    def test_directory_lists_the_sizes_in_order(self):
        header, entries = group_entries(self.only(RT_GROUP_ICON, ICON_GROUP_ID))
        self.assertEqual(header, (0, 1, True), "group header: reserved, type, length")
        self.assertEqual([(e["width"], e["height"], e["id"]) for e in entries],
                         [(size % 256, size % 256, image_id) for size, image_id in ICON_IMAGES],
                         "(width, height, image id) in directory order; 256 is written as 0")
        for i, e in enumerate(entries):
            with self.subTest(entry=i):
                self.assertEqual((e["planes"], e["bit_count"], e["colors"], e["reserved"]), (1, 32, 0, 0),
                                 "planes, bits per pixel, palette colours, reserved")

    def test_each_image_is_the_icon_files_image_unchanged(self):
        _, entries = group_entries(self.only(RT_GROUP_ICON, ICON_GROUP_ID))
        self.assertEqual(len(self.ico), len(ICON_IMAGES), "images in icons/icon.ico")
        for i, (entry, (ico_w, ico_h, ico_bytes)) in enumerate(zip(entries, self.ico)):
            with self.subTest(entry=i):
                image = self.only(RT_ICON, entry["id"])
                self.assertEqual((entry["width"], entry["height"]), (ico_w, ico_h), "icon file's directory order")
                self.assertEqual(entry["bytes"], len(image), "directory byte count against the image")
                self.assertEqual(len(image), len(ico_bytes), "image size against the icon file's")
                self.assertTrue(image == ico_bytes, "image bytes differ from the icon file's")

    def test_each_image_is_an_rgba_png_of_its_size(self):
        for size, image_id in ICON_IMAGES:
            with self.subTest(image=image_id):
                png = self.only(RT_ICON, image_id)
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n", "PNG signature")
                length, kind = struct.unpack_from(">I4s", png, 8)
                self.assertEqual((length, kind), (13, b"IHDR"), "first chunk")
                ihdr = png[16:29]
                (crc,) = struct.unpack_from(">I", png, 29)
                self.assertEqual(crc, zlib.crc32(png[12:29]), "IHDR checksum")
                width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", ihdr)
                self.assertEqual((width, height), (size, size))
                self.assertEqual((depth, colour, compression, filtering, interlace), (8, 6, 0, 0, 0),
                                 "8 bits per channel, RGBA, not interlaced")


class Version(Resources):
    def test_fixed_part(self):
        self.assertEqual(len(self.pe.VS_FIXEDFILEINFO), 1)
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        got = {name: getattr(fixed, name) for name in (
            "Signature", "FileVersionMS", "FileVersionLS", "ProductVersionMS", "ProductVersionLS",
            "FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype")}
        self.assertEqual(got, {
            "Signature": 0xFEEF04BD,
            "FileVersionMS": 0x00000005, "FileVersionLS": 0x00050000,  # 0.5.5.0
            "ProductVersionMS": 0x00000005, "ProductVersionLS": 0x00050000,
            "FileFlagsMask": 0, "FileFlags": 0,
            "FileOS": 0x00040004,  # VOS_NT_WINDOWS32
            "FileType": 1,  # VFT_APP
            "FileSubtype": 0,
        })

    def file_info(self, key):
        return [info for infos in self.pe.FileInfo for info in infos if info.Key == key]

    def test_one_language_neutral_string_table_with_exactly_the_five_strings(self):
        (string_info,) = self.file_info(b"StringFileInfo")
        tables = [(t.LangID, {k.decode(): v.decode() for k, v in t.entries.items()}) for t in string_info.StringTable]
        self.assertEqual(tables, [(b"000004b0", VERSION_STRINGS)])

    def test_translation_is_language_neutral_utf16(self):
        (var_info,) = self.file_info(b"VarFileInfo")
        translations = [entry for var in var_info.Var for entry in var.entry.items()]
        self.assertEqual(translations, [(b"Translation", "0x0000 0x04b0")])


class Manifest(Resources):
    def test_only_the_common_controls_dependency(self):
        root = ET.fromstring(self.only(RT_MANIFEST, 1))
        self.assertEqual((root.tag, root.attrib), (ASM + "assembly", {"manifestVersion": "1.0"}))
        # Anything else anywhere (a privilege level, a display-scaling mode, compatibility entries) shows here.
        self.assertEqual([element.tag for element in root.iter()],
                         [ASM + name for name in ("assembly", "dependency", "dependentAssembly", "assemblyIdentity")])
        (identity,) = root.iter(ASM + "assemblyIdentity")
        self.assertEqual(identity.attrib, COMMON_CONTROLS)
        for element in root.iter():
            self.assertEqual((element.text or "").strip() + (element.tail or "").strip(), "", element.tag)


class InstallerMarker(Resources):
    def test_marker_is_once_in_the_constant_data(self):
        self.assertEqual(len(MARKER), 27)
        whole = bytes(self.pe.__data__)
        self.assertEqual(whole.count(MARKER), 1, "copies of the marker in the executable")
        at = whole.find(MARKER)
        holders = [s.Name.rstrip(b"\0").decode() for s in self.pe.sections
                   if s.PointerToRawData <= at < s.PointerToRawData + s.SizeOfRawData]
        self.assertEqual(holders, [".rdata"], "section holding the marker")
        self.assertEqual(whole[at + len(MARKER)], 0, "the marker ends its string")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    EXE, ICO = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
