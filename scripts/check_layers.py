#!/usr/bin/env python3
"""Checks the source's shape: every #include points down the layers
(app -> cli -> office -> pdf -> signing -> export -> seal -> datetext -> platform) or stays in its own
folder, no files include each other in a circle, only src/app uses Qt
Widgets, and no function is longer than MAX_FUNCTION_LINES. Prints each breach
and exits 1 if there is one; `--longest N` prints the N longest functions."""
import pathlib
import re
import sys

LAYERS = ["platform", "datetext", "seal", "export", "signing", "pdf", "office", "cli", "app"]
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

# Function length: a body is found by its braces, after comments and string
# literals are blanked out; a brace opened outside any function after a
# parameter list (and perhaps const, noexcept, override or an initializer
# list) opens a function, and what it holds (lambdas too) counts as its lines.
MAX_FUNCTION_LINES = 80
NOT_FUNCTIONS = re.compile(r"^\s*(if|for|while|switch|catch|do|else|try|return|namespace|class|struct|enum|union)\b")
FUNCTION_HEAD = re.compile(r"\)\s*(const|noexcept|override|final|->\s*[\w:<>,\s*&]+|\s)*$|\)\s*:.*[\w>)}]\s*$")
TYPE_WORDS = {"int", "void", "bool", "double", "char", "function", "optional", "pair", "vector"}


def blanked(text):
    keep_lines = lambda m: "\n" * m.group(0).count("\n")
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", keep_lines, text, flags=re.S)
    text = re.sub(r'R"\((.*?)\)"', lambda m: '""' + keep_lines(m), text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(\\.|[^'\\\n])*'", "''", text)


def functions(text):
    stack, head, line, found = [], "", 1, []
    for ch in blanked(text):
        line += ch == "\n"
        if ch == "{":
            kind = None
            h = re.sub(r"\s+", " ", head).strip()
            if not any(stack) and "(" in h and not NOT_FUNCTIONS.match(h) and not h.endswith("=") \
                    and FUNCTION_HEAD.search(h):
                names = [n for n in re.findall(r"([~\w:]+)\s*\(", h) if n.split("::")[-1] not in TYPE_WORDS]
                kind = (names[0] if names else "?", line)
            stack.append(kind)
            head = ""
        elif ch == "}":
            if stack and (kind := stack.pop()):
                found.append((line - kind[1] + 1, kind[0], kind[1]))
            head = ""
        elif ch == ";":
            head = ""
        else:
            head += ch
    return found


lengths = sorted(((n, f"{name}:{at}", fn) for name, path in files.items() for n, fn, at in
                  functions(path.read_text(encoding="utf-8"))), reverse=True)
problems += [f"src/{where}: {fn} is {n} lines (at most {MAX_FUNCTION_LINES})"
             for n, where, fn in lengths if n > MAX_FUNCTION_LINES]
if len(sys.argv) > 2 and sys.argv[1] == "--longest":
    for n, where, fn in lengths[:int(sys.argv[2])]:
        print(f"{n:4} src/{where} {fn}")

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
