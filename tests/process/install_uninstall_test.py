#!/usr/bin/python3
"""make uninstall removes what the install put under a prefix, and the
directories it made once empty, whatever was packaged in between: files and
directories that were there before stay, the package built meanwhile is
untouched, a second run does nothing. A manifest that names anything outside
its prefix is refused whole, and a symbolic link planted in the tree does not
lead the removal elsewhere."""
import hashlib
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from install_support import check, check_tree, run  # noqa: E402
from peer_support import finish  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
build_dir = os.path.dirname(tool)
MANIFEST = os.path.join("share", "dicom", "install_manifest.txt")


def install(prefix, work):
    result = run([os.path.join(source_dir, "tools", "install.sh"), build_dir, prefix], work)
    check(result.returncode == 0, f"install into {prefix}", result.stdout + result.stderr)


def uninstall(prefix, work):
    return run(["make", "-s", "-C", source_dir, "uninstall", f"PREFIX={prefix}"], work)


def snapshot(top):
    """Every path under top with its content (None for a directory, the target for a link)."""
    tree = {}
    for root, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                tree[os.path.relpath(path, top)] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                tree[os.path.relpath(path, top)] = None
            else:
                with open(path, "rb") as f:
                    tree[os.path.relpath(path, top)] = hashlib.sha256(f.read()).hexdigest()
    return tree


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


with tempfile.TemporaryDirectory() as work:
    # A prefix in use: a foreign tool in bin/, a foreign man page, an empty lib/.
    shared = os.path.join(work, "shared")
    write(os.path.join(shared, "bin", "other-tool"), "#!/bin/sh\n")
    write(os.path.join(shared, "share", "man", "man1", "other-tool.1"), ".TH OTHER 1\n")
    os.makedirs(os.path.join(shared, "lib"))
    before = snapshot(work)
    # A prefix two levels below directories that do not exist yet, with a blank in its path.
    fresh = os.path.join(work, "new dir", "deeper", "prefix")

    for prefix in [shared, fresh]:
        install(prefix, work)
        check_tree(None, prefix, source_dir, f"install into {prefix}")
    # The user keeps a file of their own in a directory the install made, then
    # installs again over the same prefix.
    write(os.path.join(fresh, "share", "dicom", "local", "my-dictionary.txt"), "(0010,0010) VR=\"PN\"\n")
    install(fresh, work)

    # The package built in between (cpack also rewrites the build tree's own manifest with /usr paths).
    packages = os.path.join(work, "packages")
    result = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", packages],
                 build_dir)
    check(result.returncode == 0, "cpack builds the package", result.stdout + result.stderr)
    package_before = snapshot(packages)

    result = uninstall(shared, work)
    check(result.returncode == 0, "uninstall of the shared prefix succeeds", result.stdout + result.stderr)
    removed = [l for l in result.stdout.splitlines() if l.startswith("-- Removing: ")]
    check(f"-- Removing: {os.path.join(shared, 'bin', 'dicom')}" in removed, "uninstall names what it removes",
          result.stdout)
    result = uninstall(fresh, work)
    check(result.returncode == 0, "uninstall of the fresh prefix succeeds", result.stdout + result.stderr)

    user_file = os.path.join("new dir", "deeper", "prefix", "share", "dicom", "local", "my-dictionary.txt")
    after = snapshot(work)
    kept = {p: v for p, v in after.items() if not p.startswith("packages")}
    expected = dict(before)
    path = user_file
    while path:  # the file and the directories that hold it
        expected[path] = after.get(path, "missing")
        path = os.path.dirname(path)
    check(kept == expected, "the prefixes hold what was there before, and the user's own file",
          f"left over: {sorted(set(kept) - set(expected))}\nlost: {sorted(set(expected) - set(kept))}")
    check(snapshot(packages) == package_before, "the package is untouched")

    for prefix in [shared, fresh]:
        result = uninstall(prefix, work)
        check(result.returncode == 0 and "Removing" not in result.stdout, f"a second uninstall of {prefix} is harmless",
              result.stdout + result.stderr)
    check(snapshot(work) == after, "the second uninstall changes nothing")

    # Manifests that reach outside their prefix: nothing is removed at all.
    victim = os.path.join(work, "victim.txt")
    write(victim, "not ours\n")
    hostile = os.path.join(work, "hostile")
    cases = [  # what, line added to the manifest, or a different prefix line
        ("a file outside the prefix", f"f {victim}"),
        ("a path climbing out with ..", f"f {hostile}/bin/../../victim.txt"),
        ("a relative path", "f victim.txt"),
        ("a directory beside the prefix", f"d {work}/other"),
        ("an entry of unknown kind", f"x {hostile}/bin/dicom"),
    ]
    install(hostile, work)
    with open(os.path.join(hostile, MANIFEST)) as f:
        manifest = f.read()
    for what, line in cases:
        write(os.path.join(hostile, MANIFEST), manifest + line + "\n")
        planted = snapshot(work)
        result = uninstall(hostile, work)
        check(result.returncode != 0 and "refused entry" in result.stderr and snapshot(work) == planted,
              f"manifest with {what}: refused, nothing removed", result.stdout + result.stderr)
    write(os.path.join(hostile, MANIFEST), manifest)
    moved = os.path.join(work, "moved")
    os.rename(hostile, moved)
    planted = snapshot(work)
    result = uninstall(moved, work)
    check(result.returncode != 0 and "another prefix" in result.stderr and snapshot(work) == planted,
          "a manifest written for another prefix: refused, nothing removed", result.stdout + result.stderr)
    os.rename(moved, hostile)

    # A directory of the install replaced by a link to someone else's directory.
    elsewhere = os.path.join(work, "elsewhere")
    write(os.path.join(elsewhere, "copyright"), "someone else's\n")
    write(os.path.join(elsewhere, "changelog.gz"), "someone else's\n")
    documents = os.path.join(hostile, "share", "doc", "dicom")
    shutil.rmtree(documents)
    os.symlink(elsewhere, documents)
    result = uninstall(hostile, work)
    check(result.returncode == 0 and os.path.isfile(os.path.join(elsewhere, "copyright"))
          and os.path.isfile(os.path.join(elsewhere, "changelog.gz")),
          "files behind a planted link stay", result.stdout + result.stderr)
    check("symbolic link" in result.stderr, "the link is reported", result.stderr)
    check(not os.path.exists(os.path.join(hostile, "bin")), "the rest of that install is removed",
          str(sorted(snapshot(hostile))))

    # A prefix with a control character is refused as given, not installed elsewhere.
    before = snapshot(work)
    for odd in ("p\n", "p\nq", "p\tq"):
        prefix = os.path.join(work, odd)
        result = run([os.path.join(source_dir, "tools", "install.sh"), build_dir, prefix], work)
        check(result.returncode == 1 and "control character is refused" in result.stderr,
              f"install into {prefix!r}: refused", result.stdout + result.stderr)
        result = run([os.path.join(source_dir, "tools", "uninstall.sh"), prefix], work)
        check(result.returncode == 1 and "control character is refused" in result.stderr,
              f"uninstall of {prefix!r}: refused", result.stdout + result.stderr)
    for goal in ("install", "uninstall"):  # make itself refuses a line break before any recipe runs
        result = run(["make", "-s", "-C", source_dir, goal, f"PREFIX={os.path.join(work, 'p')}\n"], work)
        check(result.returncode != 0 and "control character is refused" in result.stderr,
              f"make {goal} with a line break in PREFIX: refused", result.stdout + result.stderr)
    check(snapshot(work) == before, "nothing installed for a refused prefix", str(sorted(snapshot(work))))

sys.exit(finish())
