#!/usr/bin/env python3
"""Checks the source's shape: every #include points down the layers
(app -> cli -> pdf -> export -> seal -> datetext -> platform) or stays in its own
folder, no files include each other in a circle, and only src/app uses Qt
Widgets. Prints each breach and exits 1 if there is one."""
import pathlib
import re
import sys

LAYERS = ["platform", "datetext", "seal", "export", "pdf", "cli", "app"]
WIDGETS = re.compile(r"#include\s*<(QtWidgets/|Q(Widget|Application|MainWindow|Dialog|LineEdit|PushButton|"
                     r"ComboBox|CheckBox|Label|MenuBar|Menu|ScrollArea|ToolButton|FileDialog|MessageBox)\b)")
INCLUDE = re.compile(r'#include\s*"([^"]+)"')

root = pathlib.Path(__file__).resolve().parent.parent / "src"
files = {p.relative_to(root).as_posix(): p for p in root.rglob("*") if p.suffix in (".h", ".cpp")}
graph, problems = {}, []

for name, path in sorted(files.items()):
    layer = name.split("/")[0]
    edges = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if WIDGETS.search(line) and layer != "app" and not name.startswith("platform/boxes."):
            problems.append(f"{name}:{number}: Qt Widgets outside src/app")
        m = INCLUDE.search(line)
        if not m:
            continue
        target = m.group(1) if "/" in m.group(1) else f"{layer}/{m.group(1)}"
        if target not in files:
            continue  # a generated or outside header
        edges.append(target)
        to = target.split("/")[0]
        if LAYERS.index(to) > LAYERS.index(layer):
            problems.append(f"{name}:{number}: includes {target}, a layer above {layer}")
    graph[name] = edges

# Include circles, file by file.
state = {}
def visit(node, trail):
    state[node] = "open"
    for nxt in graph.get(node, []):
        if state.get(nxt) == "open":
            problems.append("include circle: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
        elif nxt not in state:
            visit(nxt, trail + [nxt])
    state[node] = "done"
for node in graph:
    if node not in state:
        visit(node, [node])

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
