"""The house's one-way rule, read from the includes: the shell may include the app and the core, the app the core,
and the core neither. Inside the app, its detail/ helpers include no room, and no room reaches the shell (only
main.cpp, which builds the program around it, does). Prints each include that runs back up; exits 1 if any."""

import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def rule_for(path):
    """The include prefixes `path` may not use, and why."""
    relative = path.as_posix()
    if relative.startswith("src/"):
        return [("app/", "the core includes no app code"), ("tools/", "the core includes no tool")]
    if relative.startswith("app/shell/") or relative.startswith("app/page/") or relative == "app/main.cpp":
        return []
    if relative.startswith("app/detail/"):
        return [("app/", "detail/ helpers include nothing of the app but detail/ itself")]
    if relative.startswith("app/"):
        return [("app/shell/", "the app layer includes no shell code")]
    return []


faults = []
for path in sorted(root.glob("src/**/*")) + sorted(root.glob("app/**/*")):
    if path.suffix not in (".hpp", ".cpp") or not path.is_file():
        continue
    relative = path.relative_to(root)
    for target in include.findall(path.read_text(encoding="utf-8")):
        for prefix, why in rule_for(relative):
            if target.startswith(prefix) and not (relative.as_posix().startswith("app/detail/")
                                                  and target.startswith("app/detail/")):
                faults.append(f"{relative}: includes {target}: {why}")
for fault in faults:
    print(fault)
print(f"layering: {len(faults)} include(s) running back up")
sys.exit(1 if faults else 0)
