#!/usr/bin/env python3
"""The table of platforms, cmake/platforms.json, for scripts and CMake.

  platforms.py list [--where KEY=VALUE]... [--fields KEY,...]
      One line a platform, in the table's order: its name, or the fields
      asked for, separated by tabs (true/false for flags, "" for null).
      --where keeps the rows whose KEY is VALUE (as printed), e.g.
      `list --where run=native --where suite=true`.
  platforms.py presets [--check]
      Writes cmake/platform-presets.json, the presets of every platform
      that is not hand-written, which CMakePresets.json includes; --check
      only says whether the committed copy is current (status 1 if not).

Adding a platform is a row in the table (and a toolchain file in cmake/
where none fits), then `cmake/platforms.py presets`.
"""
import argparse
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
TABLE = HERE / "platforms.json"
PRESETS = HERE / "platform-presets.json"
DEFAULTS = {"toolchain": None, "target": None, "static": False, "werror": True, "run": "none",
            "suite": False, "compare": False, "check": None, "release": None,
            "hand_written": False, "hosted": None}

# What every platform's presets share: a release build with warnings as
# errors and the suite built with GoogleTest from its sources (an installed
# one is the build machine's), as CMakePresets.json's base presets are.
BASES = {
    "configure": {"name": "platform", "hidden": True, "binaryDir": "${sourceDir}/build-${presetName}",
                  "cacheVariables": {"CMAKE_BUILD_TYPE": "Release", "TALVEK_WERROR": "ON",
                                     "TALVEK_TESTS": "ON", "TALVEK_BENCH": "OFF",
                                     "TALVEK_GTEST_SOURCE": "/usr/src/googletest"}},
    "build": {"name": "platform", "hidden": True, "jobs": 4},
    "test": {"name": "platform", "hidden": True, "output": {"outputOnFailure": True},
             "execution": {"jobs": 4, "noTestsAction": "error"}},
}


def platforms():
    rows = json.loads(TABLE.read_text(encoding="utf-8"))["platforms"]
    return [{**DEFAULTS, **row} for row in rows]


def shown(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return "" if value is None else str(value)


def configure_preset(row):
    cache = {}
    if row["toolchain"] == "zig.cmake":
        cache["TALVEK_ZIG_TARGET"] = row["target"]
    if row["static"]:
        cache["TALVEK_FULLY_STATIC"] = "ON"
    if not row["werror"]:
        cache["TALVEK_WERROR"] = "OFF"
    if row["suite"] is False:
        cache["TALVEK_TESTS"] = "OFF"
        cache["TALVEK_GTEST_SOURCE"] = None
    preset = {"name": row["name"], "inherits": "platform", "displayName": row["description"],
              "toolchainFile": "${sourceDir}/cmake/" + row["toolchain"]}
    if cache:
        preset["cacheVariables"] = cache
    return preset


def presets_of(rows):
    rows = [row for row in rows if not row["hand_written"]]
    zipped = [row for row in rows if (row["release"] or "").endswith(".zip")]
    workflows = []
    for row in rows:
        steps = [{"type": "configure", "name": row["name"]}, {"type": "build", "name": row["name"]}]
        if row["suite"] is True:
            steps.append({"type": "test", "name": row["name"]})
        if row in zipped:
            steps.append({"type": "package", "name": row["name"]})
        workflows.append({"name": row["name"], "displayName": row["description"], "steps": steps})
    return {
        "version": 6,
        "vendor": {"talvek": "Made from platforms.json by platforms.py presets: edit the table"},
        "configurePresets": [BASES["configure"]] + [configure_preset(row) for row in rows],
        "buildPresets": [BASES["build"]] + [
            {"name": row["name"], "inherits": "platform", "configurePreset": row["name"]}
            for row in rows],
        "testPresets": [BASES["test"]] + [
            {"name": row["name"], "inherits": "platform", "configurePreset": row["name"]}
            for row in rows if row["suite"] is True],
        "packagePresets": [{"name": row["name"], "configurePreset": row["name"], "generators": ["ZIP"]}
                           for row in zipped],
        "workflowPresets": workflows,
    }


def presets_text():
    return json.dumps(presets_of(platforms()), indent=2) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    listing = commands.add_parser("list")
    listing.add_argument("--where", action="append", default=[], metavar="KEY=VALUE")
    listing.add_argument("--fields", default="name")
    generate = commands.add_parser("presets")
    generate.add_argument("--check", action="store_true")
    arguments = parser.parse_args()

    if arguments.command == "list":
        conditions = [condition.split("=", 1) for condition in arguments.where]
        fields = arguments.fields.split(",")
        for row in platforms():
            unknown = [key for key, _ in conditions + [(field, "") for field in fields] if key not in row]
            if unknown:
                sys.exit(f"platforms.py: no field {unknown[0]} in {TABLE}")
            if all(shown(row[key]) == value for key, value in conditions):
                print("\t".join(shown(row[field]) for field in fields))
        return 0
    text = presets_text()
    if arguments.check:
        if not PRESETS.exists() or PRESETS.read_text(encoding="utf-8") != text:
            print(f"platforms.py: {PRESETS.name} is not what {TABLE.name} makes: run "
                  "cmake/platforms.py presets", file=sys.stderr)
            return 1
        return 0
    PRESETS.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
