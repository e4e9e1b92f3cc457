#!/usr/bin/env python3
"""Writes Tarvo Menu's acknowledgements document at build time.

The packages are the Debian packages of the shared libraries a program loads (as `ldd` resolves
them, dependencies of dependencies included) and of the header-only libraries it compiles in,
grouped by their source package; each carries the copyright file Debian ships with it, verbatim.
So the list follows the build: a library linked or dropped changes it at the next build.

    gather-licenses.py --binary <program> [--header <file>]... --output <Licenses.json>
"""
import argparse
import json
import os
import subprocess
import sys

# Debian builds its FFmpeg libraries with GPL components (x264 among them); the program that
# links them is bound by the GPL as well, which the acknowledgements say in the FFmpeg entry.
GPL_NOTE = {
    "ffmpeg": (
        "Debian builds these FFmpeg libraries with components under the GNU General Public "
        "License (x264 among them), so the GPL (version 2 or later) applies to them as Tarvo "
        "links them. Its text is in the entries of those components and in "
        "/usr/share/common-licenses/GPL-2 on Debian.\n\n"
    ),
}


def resolved_libraries(binary):
    output = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    paths = []
    for line in output.splitlines():
        parts = line.split("=>")
        if len(parts) == 2:
            target = parts[1].strip().split(" (")[0]
            if target.startswith("/"):
                paths.append(target)
        elif line.strip().startswith("/"):
            paths.append(line.strip().split(" (")[0])  # the dynamic loader
    return paths


def path_variants(path):
    """The names dpkg may know a file by: as given, resolved, and with or without /usr (merged /usr)."""
    variants = []
    for name in (path, os.path.realpath(path)):
        variants.append(name)
        variants.append(name[len("/usr"):] if name.startswith("/usr/") else "/usr" + name)
    return variants


def owning_packages(paths):
    """The package that installed each path (one dpkg-query call for all of them)."""
    variants = sorted({variant for path in paths for variant in path_variants(path)})
    # Exits non-zero when some name is unknown; the known ones are still listed.
    output = subprocess.run(["dpkg-query", "-S"] + variants, capture_output=True, text=True).stdout
    owner = {}
    for line in output.splitlines():
        # "libfoo1:amd64: /usr/lib/..." (several packages are listed comma-separated)
        packages, _, name = line.partition(": ")
        owner[name.strip()] = packages.split(",")[0].strip()
    result = {}
    for path in paths:
        result[path] = next((owner[v] for v in path_variants(path) if v in owner), None)
    return result


def source_packages(packages):
    output = subprocess.run(["dpkg-query", "-W", "-f", "${binary:Package}\t${source:Package}\n"] + sorted(packages),
                            check=True, capture_output=True, text=True).stdout
    sources = {}
    for line in output.splitlines():
        package, _, source = line.partition("\t")
        sources[package] = source or package.split(":")[0]
    return sources


def copyright_text(package):
    path = os.path.join("/usr/share/doc", package.split(":")[0], "copyright")
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", action="append", default=[])
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--output", required=True)
    arguments = parser.parse_args()

    files = []
    for binary in arguments.binary:
        files.extend(resolved_libraries(binary))
    files.extend(arguments.header)

    owners = owning_packages(files)
    missing = [path for path, package in owners.items() if package is None]
    if missing:
        sys.exit(f"gather-licenses: no Debian package owns {', '.join(missing)}")
    sources = source_packages(set(owners.values()))
    by_source = {}
    for package in owners.values():
        by_source.setdefault(sources.get(package, package.split(":")[0]), set()).add(package)

    packages = []
    for source in sorted(by_source, key=str.lower):
        # One text per source package: its binary packages carry the same copyright file.
        package = sorted(by_source[source])[0]
        packages.append({"name": source, "license": GPL_NOTE.get(source, "") + copyright_text(package)})

    text = json.dumps({"packages": packages}, ensure_ascii=False, indent=1) + "\n"
    temporary = arguments.output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, arguments.output)


if __name__ == "__main__":
    main()
