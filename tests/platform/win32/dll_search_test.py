"""Where the installer takes its DLLs from: never from the folder it runs
from (a player's downloads folder, where anyone can put a DLL beside it).

Run as: python3 dll_search_test.py INSTALLER.exe DECODER.exe PLANTED.dll GAME_FOLDER
(Debian's python3-pefile; /usr/bin/python3.)

The images are read back: every DLL the installer or the decoder imports
is on Windows' known-DLL list, which the loader always takes from System32
(anything else is loaded later through the System32-only search order, or
delay-loaded), and the installer's load configuration carries
LOAD_LIBRARY_SEARCH_SYSTEM32 as its dependent load flags. Then, under Wine,
a DLL that leaves a marker when loaded is planted beside the installer as
bcrypt.dll, which the installer loads when it first hashes: it must not be
loaded.

Wine 8 ignores the load configuration's dependent load flags and, told to
prefer DLL files, takes even a known DLL's name from the program's folder;
neither can be shown here (Windows keeps both rules). What Wine does honour
is the search order of LoadLibraryExW and SetDefaultDllDirectories, which
this test and startup_test exercise.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import pefile

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
# The load configuration's dependent load flags: a 16-bit field at 0x4E of
# the 64-bit layout (pefile still calls it Reserved1).
DEPENDENT_LOAD_FLAGS_OFFSET = 0x4E

# The values of HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs
# on 64-bit Windows 10 and 11 (the WOW64 entries left out). The loader maps
# these from the \KnownDlls section objects, made from System32 at boot, and
# never searches for them.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
}

EXE = DECODER = PLANTED = GAME = None


def imports(pe):
    return [e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def delay_imports(pe):
    return [e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Images(unittest.TestCase):
    def test_every_import_is_a_known_dll(self):
        # Anything else would be delay-loaded (then only after the entry
        # point has set the System32-only search order) or absent.
        for image in (EXE, DECODER):
            with self.subTest(os.path.basename(image)):
                pe = pefile.PE(image)
                found = imports(pe)
                self.assertTrue(found, "a PE image imports at least kernel32.dll")
                self.assertEqual([d for d in found if d not in KNOWN_DLLS], [],
                                 f"imports outside the known DLLs (delay-loaded: {delay_imports(pe)})")

    def test_load_configuration_asks_for_system32_only(self):
        pe = pefile.PE(EXE)
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]]
        self.assertNotEqual(directory.VirtualAddress, 0, "the image has a load configuration")
        data = pe.get_data(directory.VirtualAddress, 0x70)
        (size,) = struct.unpack_from("<I", data, 0)
        # The loader reads as much of the structure as its first field says,
        # and the directory must say the same.
        self.assertGreaterEqual(size, DEPENDENT_LOAD_FLAGS_OFFSET + 2)
        self.assertEqual(directory.Size, size)
        (flags,) = struct.unpack_from("<H", data, DEPENDENT_LOAD_FLAGS_OFFSET)
        self.assertEqual(flags, LOAD_LIBRARY_SEARCH_SYSTEM32)
        # Nothing else asked of the loader: no security cookie to set up.
        (cookie,) = struct.unpack_from("<Q", data, 0x58)
        self.assertEqual(cookie, 0)


class PlantedDll(unittest.TestCase):
    def test_a_dll_planted_beside_the_installer_is_not_loaded(self):
        # bcrypt.dll, the one DLL outside the known list that the installer
        # uses (status hashes every game file with it), planted beside a copy
        # of the installer, which runs with that folder as the current one.
        # Windows takes the first file its search finds; Wine by default
        # takes its own built-in bcrypt whatever lies beside the program, so
        # the test asks Wine to prefer a DLL file (native, then built-in), as
        # Windows does. Imported, as the installer once did, the planted DLL
        # is then loaded (seen under Wine 8: its marker, then a call to a
        # function it lacks).
        folder = tempfile.mkdtemp(prefix="hm2-planted-")
        self.addCleanup(shutil.rmtree, folder, True)
        exe = os.path.join(folder, "hollowmere2-parche.exe")
        shutil.copyfile(EXE, exe)
        shutil.copyfile(PLANTED, os.path.join(folder, "bcrypt.dll"))
        game = os.path.join(folder, "game")
        shutil.copytree(GAME, game)
        run = subprocess.run(["wine", exe, "--selftest", "status", windows_path(game)], cwd=folder,
                             capture_output=True, text=True, timeout=120,
                             env=dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="bcrypt=n,b"))
        self.assertFalse(os.path.exists(os.path.join(folder, "bcrypt.dll.loaded")), "the planted DLL was loaded")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.startswith('{"state":"Pristine"'), run.stdout)


if __name__ == "__main__":
    EXE, DECODER, PLANTED, GAME = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1], verbosity=2)
