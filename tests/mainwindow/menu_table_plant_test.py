#!/usr/bin/python3
"""The main menu's table does not build with a planted fault.

Each case copies the menu's source (TZelvaneForm_menu.cpp) with one row changed and compiles
it alone (syntax only, with the flags of the window's library); the compiler must stop at the
table's check that names the fault. The unchanged source must compile with the same flags, so
a failure is the check's and not the command's.

Usage: menu_table_plant_test.py FLAGS_FILE SOURCE
  FLAGS_FILE: the compiler on the first line, then one flag a line (CMake writes it).
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

# (what is planted, the text replaced, its replacement, the check that must stop the build)
CASES = [
    ("an item without a handler",
     '"关于...", "About"}, kItem, 0, false, On<&F::menuAboutClick>}',
     '"关于...", "About"}, kItem, 0, false, kOpens}',
     "a menu item without a handler would be dead"),
    ("a parent that is not an earlier submenu",
     '{"menuDataBit8", "menuDataBit",',
     '{"menuDataBit8", "menuStopBit",',
     "its parent is not an earlier submenu"),
    ("a name taken twice",
     '{"menuDataBit7", "menuDataBit",',
     '{"menuDataBit8", "menuDataBit",',
     "a menu row's name is taken twice"),
    ("a role on two rows",
     'On<&F::InertItemClick>, {}, MenuRole::NewVersion}',
     'On<&F::InertItemClick>, {}, MenuRole::RunApp}',
     "a part would look for an item of a role"),
    ("a value taken twice",
     "{MenuSetting::DataBits, 7}",
     "{MenuSetting::DataBits, 8}",
     "a menu row's value is lost, taken twice"),
    ("a value the handler does not take",
     "On<&F::menuOpenWorkDirClick>}",
     "On<&F::menuOpenWorkDirClick>, {MenuSetting::AppSelectMode, 9}}",
     "a menu row's value is lost, taken twice"),
    ("a baud rate handed to the other port settings' handler",
     "kBaud, {MenuSetting::Baud, 9600}",
     "OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>, {MenuSetting::Baud, 9600}",
     "a menu row's value is lost, taken twice"),
    ("a port setting handed to a handler that is not the port's",
     "OnPort<&TPortMenu::menuDataBit6Click, MenuSetting::DataBits>, {MenuSetting::DataBits, 6}",
     "OnValue<&F::menuOpenAllClick, MenuSetting::AppSelectMode>, {MenuSetting::DataBits, 6}",
     "a menu row's value is lost, taken twice"),
    ("a port item whose handler takes another setting's values than its row's",
     "OnPort<&TPortMenu::menuParityOddClick, MenuSetting::Parity>, {MenuSetting::Parity, 1}",
     "OnPort<&TPortMenu::menuParityOddClick, MenuSetting::StopBits>, {MenuSetting::Parity, 1}",
     "a menu row's value is lost, taken twice"),
    ("a setting's value handed to another setting's handler",
     "OnValue<&F::menuStatusBarBottomClick, MenuSetting::StatusBar>, {MenuSetting::StatusBar, 1}",
     "OnValue<&F::menuWordWrapClick, MenuSetting::LayoutFlag>, {MenuSetting::StatusBar, 1}",
     "a menu row's value is lost, taken twice"),
    ("a setting's handler on a row that stands for no value",
     "On<&F::menuOpenWorkDirClick>}",
     "OnValue<&F::menuWordWrapClick, MenuSetting::LayoutFlag>}",
     "a menu row's value is lost, taken twice"),
    ("a switch's row given a handler that takes a value",
     "OnPart<&F::Receive, &TReceivePane::menuAutoSaveLogs1Click>, {MenuSetting::AutoSaveLogs, 1}",
     "OnPort<&TPortMenu::menuDataBit8Click, MenuSetting::DataBits>, {MenuSetting::AutoSaveLogs, 1}",
     "a menu row's value is lost, taken twice"),
    ("a caption that follows the language without its Chinese text",
     '{"搜串口", "EnumPort"}',
     '{nullptr, "EnumPort"}',
     "a menu caption without its text would show nothing"),
]


def compile_source(command, text, folder, name):
    path = os.path.join(folder, name + ".cpp")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    run = subprocess.run(command + ["-fsyntax-only", path], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main():
    flags_file, source = sys.argv[1], sys.argv[2]
    with open(flags_file, encoding="utf-8") as f:
        # The compiler's own include folder stays implicit: named with -I it would come before
        # the C++ library's wrappers of the C headers.
        command = [line.strip() for line in f if line.strip() and line.strip() != "-I/usr/include"]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    failures = []
    with tempfile.TemporaryDirectory(prefix="zel_menu_plant_") as folder:
        jobs = [("unchanged", text, None)]
        for what, old, new, message in CASES:
            if text.count(old) != 1:
                failures.append("%s: the text to replace is not in the source once: %s" % (what, old))
                continue
            jobs.append((what, text.replace(old, new), message))
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(lambda j: compile_source(command, j[1], folder, "plant%d" % jobs.index(j)), jobs))
        for (what, _, message), (code, output) in zip(jobs, results):
            if message is None:
                if code != 0:
                    failures.append("the unchanged table does not compile:\n" + output[-3000:])
            elif code == 0:
                failures.append("%s: builds" % what)
            elif message not in output:
                failures.append("%s: stopped, but not by the check \"%s\":\n%s" % (what, message, output[-2000:]))
    for f in failures:
        print(f)
    print("%d planted faults, %d not caught" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
