"""Reads the installer's resources back out of the built .exe and checks each
value: version information, the icon group and the application manifest.

Run as: python3 resources_test.py INSTALLER.exe ICON.ico
(Debian's python3-pefile; /usr/bin/python3, not a virtual environment's.)
"""

import struct
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

EXE = ICO = None


def resources(pe, type_id):
    """{(name id, language): bytes} for one resource type."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                found[(name.id, lang.id)] = pe.get_data(rva, size)
    return found


def ico_images(path):
    """[(width, height, bytes)] from an .ico file (0 in the directory is 256)."""
    data = open(path, "rb").read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1, "not an icon file"
    images = []
    for i in range(count):
        w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w or 256, h or 256, data[offset : offset + size]))
    return images


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_version_strings(self):
        tables = [t for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo" for t in info.StringTable]
        self.assertEqual(len(tables), 1, "one string table")
        table = tables[0]
        self.assertEqual(table.LangID.lower(), b"000004b0", "language neutral, Unicode")
        expected = {
            b"CompanyName": b"hollowmere2esp",
            b"FileDescription": b"HOLLOWMERE2 Parche ES",
            b"ProductName": b"HOLLOWMERE2 Parche ES",
            b"FileVersion": b"1.9.5",
            b"ProductVersion": b"1.9.5",
        }
        for key, value in expected.items():
            with self.subTest(key=key):
                self.assertEqual(table.entries.get(key), value)

    def test_version_numbers_and_translation(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        for name, ms, ls in (
            ("file", fixed.FileVersionMS, fixed.FileVersionLS),
            ("product", fixed.ProductVersionMS, fixed.ProductVersionLS),
        ):
            with self.subTest(version=name):
                self.assertEqual((ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), (1, 9, 5, 0))
        self.assertEqual(fixed.FileType, 1, "VFT_APP")
        var = [v for info in self.pe.FileInfo[0] if info.Key == b"VarFileInfo" for v in info.Var]
        self.assertEqual(len(var), 1)
        translation = var[0].entry[b"Translation"]
        self.assertEqual(translation.split(), ["0x0000", "0x04b0"])
        self.assertEqual([lang for (_, lang) in resources(self.pe, RT_VERSION)], [0], "neutral")

    def test_icon_group(self):
        groups = resources(self.pe, RT_GROUP_ICON)
        self.assertEqual(len(groups), 1, "one icon group")
        group = next(iter(groups.values()))
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((kind, count), (1, 7))
        icons = {name: data for (name, _), data in resources(self.pe, RT_ICON).items()}
        expected = ico_images(ICO)
        self.assertEqual(len(expected), 7)
        for i, (w, h, data) in enumerate(expected):
            ew, eh, _, _, _, _, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            with self.subTest(size=w):
                self.assertEqual((ew or 256, eh or 256), (w, h))
                self.assertEqual(icons[icon_id], data, "the image of icons/icon.ico")
                self.assertEqual(size, len(data))
                self.assertTrue(data.startswith(b"\x89PNG\r\n\x1a\n"), "a PNG image")
        self.assertEqual(sorted(w for w, _, _ in expected), [16, 24, 32, 48, 64, 128, 256])

    def test_manifest(self):
        manifests = resources(self.pe, RT_MANIFEST)
        self.assertEqual(list(manifests), [(1, 0)], "one manifest, id 1, neutral")
        root = ET.fromstring(next(iter(manifests.values())))
        v1 = "{urn:schemas-microsoft-com:asm.v1}"
        v3 = "{urn:schemas-microsoft-com:asm.v3}"
        controls = [
            a
            for a in root.iter(v1 + "assemblyIdentity")
            if a.get("name") == "Microsoft.Windows.Common-Controls"
        ]
        self.assertEqual(len(controls), 1, "common controls dependency")
        self.assertEqual(controls[0].get("version"), "6.0.0.0")
        self.assertEqual(controls[0].get("publicKeyToken"), "6595b64144ccf1df")
        levels = [e.get("level") for e in root.iter(v3 + "requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        awareness = [
            e.text for e in root.iter("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness")
        ]
        self.assertEqual(awareness, ["PerMonitorV2"])
        aware = [e.text for e in root.iter("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware")]
        self.assertEqual(aware, ["true/pm"], "the fallback before Windows 10 1607")
        supported = {
            e.get("Id").lower()
            for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")
        }
        self.assertIn("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", supported, "Windows 10 and 11")


if __name__ == "__main__":
    EXE, ICO = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
