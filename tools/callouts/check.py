#!/usr/bin/python3
"""Checks the inventory of call-outs: places where framework, engine or game code calls code it
does not own (a signal's handlers, an interactive area's handler list, a std::function, an agent,
a behaviour, a tweener, a script) and may then touch what that call ended.

The sites are found by the call shapes the code uses, in the code with comments and literals
blanked, inside function bodies only:
  trigger   NAME.trigger( / NAME->trigger(                 call: NAME.trigger
  list      runCopy(NAME.items() / runGrowingList(NAME     call: runCopy(NAME) / runGrowingList(NAME)
            NAME.run( for a name typed InteractHandlerList  call: NAME.run
  function  NAME( / x.NAME( / x->NAME( for a name typed std::function or one of its aliases
                                                            call: NAME(
  update    NAME.update( / NAME->update( for a name typed AgentList, Agent, NodeAgent or Tweener
                                                            call: NAME.update
  lua       lua_pcall, lua_pcallk, lua_resume, lua_close, protectedCall, protectedCallOk, and
            lua_gc with a collecting option                 call: the function's name
One inventory row covers every occurrence of its call in its function.

Fails (exit 1) naming each site missing from the inventory, each row whose site is gone, each row
whose test does not exist (TEST/TEST_F/TEST_P under tests/, and the row label as a string literal
in that file) and each row still marked TODO (allowed with --allow-todo). --list prints every
site found as an inventory row to fill in.
"""

import argparse
import bisect
import os
import re
import sys

FOLDERS = ("dev/libs/r", "Classes/highlevel_cpp", "game")
# One file per area, so that work on two areas edits two files.
INVENTORY = "tools/callouts/inventory"
TESTS = "tests"
COLUMNS = ("file", "function", "call", "ends", "guard", "test")
SOURCE_EXTENSIONS = (".cpp", ".h", ".hpp", ".inl")

RECEIVER_TYPES = ("AgentList", "Agent", "NodeAgent", "AnonAgent", "DelayedAgent", "Tweener")
LUA_CALLS = ("lua_pcall", "lua_pcallk", "lua_resume", "lua_close", "protectedCall", "protectedCallOk")
LUA_COLLECTING = re.compile(r"lua_gc\s*\([^;]*\bLUA_GC(?:COLLECT|STEP)\b")
# Words that may stand before a call without making it a declaration.
CALL_PRECEDERS = {"return", "co_return", "co_await", "throw", "else", "do", "case", "and", "or", "not"}
CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof", "static_assert"}


# ---- Reading C++ ---------------------------------------------------------------------------


LEXEMES = re.compile(
    r"//[^\n]*"  # line comment
    r"|/\*.*?(?:\*/|\Z)"  # block comment
    r'|\bR"([^(\s"]*)\(.*?\)\1"'  # raw string
    r'|"(?:\\.|[^"\\\n])*"?'  # string
    r"|(?<![\w'])'(?:\\.|[^'\\\n])*'?",  # character (not a digit separator)
    re.S,
)


def blank_comments_and_literals(text):
    """The text with comments, string and character literals blanked (newlines kept); literals
    keep their quotes."""

    def blank(m):
        t = m.group(0)
        inner = re.sub(r"[^\n]", " ", t)
        if t[0] in "\"'R" and not t.startswith("/"):
            q = '"' if t[0] == "R" else t[0]
            return q + inner[2:] + q if len(t) >= 2 else t
        return inner

    return LEXEMES.sub(blank, text)


def strip_templates(header):
    """The header with <...> argument lists removed (operator< and shifts are rare in headers)."""
    out, depth = [], 0
    for c in header:
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(c)
    return "".join(out)


def first_call_name(header):
    """The first qualified NAME( at paren depth 0 of a block header, or None."""
    depth = 0
    for m in re.finditer(r"(~?[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*(?:\s*::\s*operator\s*\S+?)?)\s*\(|[()]", header):
        if m.group(0) == "(":
            depth += 1
        elif m.group(0) == ")":
            depth -= 1
        else:
            if depth == 0:
                return re.sub(r"\s+", "", m.group(1))
            depth += 1
    return None


def function_spans(code):
    """(start, end, name, header start) of every function body: a brace block whose header names a function,
    outside any other function. Lambdas and blocks inside a body belong to that body."""
    spans = []
    stack = []  # (kind, name, start): kind is "scope", "class", "func" or "block"
    last_name = None
    boundary = 0  # where the current header starts
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == "{":
            in_func = any(k == "func" for k, _, _ in stack)
            kind, name = "block", None
            if not in_func:
                header = strip_templates(code[boundary:i]).strip()
                cls = re.search(r"\b(class|struct|union)\s+(?:\w+\s+)*?([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^(){}]*)?$", header)
                if re.search(r"\bnamespace\b[\w\s:]*$", header) or re.search(r'\bextern\s*"?\s*"?\s*$', header):
                    kind = "scope"
                elif cls and "(" not in header[cls.start():]:
                    kind, name = "class", cls.group(2)
                elif re.search(r"\benum\b", header):
                    kind = "block"
                elif header.startswith((",", ":")) and last_name:
                    kind, name = "func", last_name  # the rest of a constructor's initialiser list
                else:
                    eq = re.search(r"(?<![=!<>])=(?!=)", header)
                    call = first_call_name(header)
                    paren = header.find("(")
                    if call and call not in CONTROL and not (eq and eq.start() < paren):
                        classes = [nm for k, nm, _ in stack if k == "class"]
                        qualified = "::".join(classes + [call]) if "::" not in call and classes else call
                        kind, name = "func", qualified
                        last_name = qualified
            stack.append((kind, name, (boundary, i)))
            boundary = i + 1
        elif c == "}":
            if stack:
                kind, name, (head, start) = stack.pop()
                if kind == "func" and not any(k == "func" for k, _, _ in stack):
                    spans.append((start, i, name, head))
            boundary = i + 1
        elif c == ";":
            boundary = i + 1
        elif c == "#":
            # A preprocessor line is no part of any header.
            j = code.find("\n", i)
            while j > 0 and code[j - 1] == "\\":
                j = code.find("\n", j + 1)
            j = n if j < 0 else j
            if not any(k == "func" for k, _, _ in stack):
                boundary = j
            i = j
            continue
        i += 1
    return sorted(spans)


def matching_angle(code, i):
    """Index just after the > that closes the < at i, or -1."""
    depth = 0
    for j in range(i, len(code)):
        if code[j] == "<":
            depth += 1
        elif code[j] == ">":
            depth -= 1
            if depth == 0:
                return j + 1
        elif code[j] in ";{}":
            return -1
    return -1


NAME_AFTER_TYPE = re.compile(r"\s*(?:const\s*)?[&*]*\s*(?:const\s+)?([A-Za-z_]\w*)\s*([;={,)\[:])")
# Declarations that end so are members or variables; those ending with , or ) are parameters.
MEMBER_ENDS = ";={[:"


def declared_after(code, end):
    """(name, terminator) of a declaration whose type ends at end, or None."""
    d = NAME_AFTER_TYPE.match(code, end)
    return (d.group(1), d.group(2)) if d else None


def callable_declarations(code, aliases):
    """(position, name, terminator) of every name declared with a std::function type, one of its
    aliases, or a vector or deque of them, and of the names a range-for or an init-capture takes
    from one of those."""
    found = []

    def declare(pos, end):
        d = declared_after(code, end) if end > 0 else None
        if not d:
            return
        found.append((pos, *d))
        if d[1] == ",":
            # int a, b; declares both; a parameter list goes on with a type and a name.
            more = re.match(r"((?:\s*,\s*[A-Za-z_]\w*)+)\s*;", code[code.index(d[0], end) + len(d[0]) :])
            if more:
                found[-1] = (pos, d[0], ";")
                found.extend((pos, n, ";") for n in re.findall(r"\w+", more.group(1)))

    for m in re.finditer(r"\bstd::(?:function|vector|deque)\s*<", code):
        end = matching_angle(code, m.end() - 1)
        inner = code[m.end() : end]
        if "function" in m.group(0) or re.search(r"\bstd::function\b|\b(?:%s)\b" % "|".join(sorted(aliases)), inner):
            declare(m.start(), end)
    if aliases:
        for m in re.finditer(r"\b(?:\w+::)*(?:%s)\b(?!\s*::)" % "|".join(sorted(aliases)), code):
            declare(m.start(), m.end())
    names = {name for _, name, _ in found}
    if names:
        alternatives = "|".join(sorted(names))
        for m in re.finditer(r"\bfor\s*\([^;:()]*?\b(\w+)\s*:\s*(?:\w+\s*(?:\.|->)\s*)*(?:%s)\s*\)" % alternatives, code):
            found.append((m.start(1), m.group(1), ";"))
        for m in re.finditer(r"[\[,]\s*(\w+)\s*=\s*std::move\s*\(\s*(?:%s)\s*\)" % alternatives, code):
            found.append((m.start(1), m.group(1), ";"))
    return found


def alias_names(code):
    """Aliases of std::function (and of containers of one) declared in the code."""
    aliases = set(re.findall(r"\busing\s+(\w+)\s*=\s*std::function\s*<", code))
    aliases.add("InteractHandler")
    for name, target in re.findall(r"\busing\s+(\w+)\s*=\s*std::(?:vector|deque)\s*<\s*(\w+)\s*>", code):
        if target in aliases:
            aliases.add(name)
    return aliases


def typed_names(code, types):
    """Names declared with one of the given type names."""
    pattern = r"\b(?:\w+::)*(?:%s)\b" % "|".join(re.escape(t) for t in types)
    names = set()
    for m in re.finditer(pattern, code):
        if code[m.end() : m.end() + 2] == "::":
            continue
        d = declared_after(code, m.end())
        if d:
            names.add(d[0])
    return names


def method_names(code, spans):
    """Names of the functions defined or declared in the code (member calls of those are not
    calls through a std::function): the bodies are left out, so calls are not taken for them."""
    names = {name.split("::")[-1] for _, _, name, _ in spans}
    outside, at = [], 0
    for start, end, _, head in spans:
        outside.append(code[at:head])
        at = end + 1
    outside.append(code[at:])
    names |= set(re.findall(r"\b([A-Za-z_]\w*)\s*\(", "".join(outside)))
    return names


class Callables:
    """Which names are called through a std::function, file by file."""

    def __init__(self, codes, spans):
        self.aliases = set()
        for code in codes.values():
            self.aliases |= alias_names(code)
        self.members = {}  # name -> stems of the headers that declare it
        self.methods = set()
        for rel, code in codes.items():
            self.methods |= method_names(code, spans[rel])
            if rel.endswith(".cpp"):
                continue
            for _, name, end in callable_declarations(code, self.aliases):
                if end in MEMBER_ENDS:
                    self.members.setdefault(name, set()).add(stem(rel))

    def member_names(self, rel):
        """Names callable as members in this file: the ambiguous ones (also a method name) only
        next to the header that declares them."""
        return {n for n, stems in self.members.items() if n not in self.methods or stem(rel) in stems}


def stem(rel):
    return os.path.splitext(rel)[0]


# ---- Finding the sites ---------------------------------------------------------------------


class Site:
    def __init__(self, file, function, call, kind, line):
        self.file, self.function, self.call, self.kind, self.lines = file, function, call, kind, [line]

    def key(self):
        return (self.file, self.function, self.call)


def is_declaration(code, start):
    """Whether NAME( at start declares rather than calls (a type stands before it)."""
    before = code[max(0, start - 300) : start].rstrip()
    if not before:
        return False
    if before.endswith("::"):
        return True
    if before[-1] == ">" and not before.endswith("->"):
        return True  # std::function<...> name(...)
    m = re.search(r"([A-Za-z_]\w*)$", before)
    return bool(m) and m.group(1) not in CALL_PRECEDERS


def receiver_calls(code, method):
    """(position, receiver) of every RECEIVER.method( and RECEIVER->method( (also (x->*RECEIVER))."""
    for m in re.finditer(r"(?:\.|->)\s*%s\s*\(" % method, code):
        r = re.search(r"(\w+)\s*\)?\s*$", code[max(0, m.start() - 120) : m.start()])
        if r:
            yield m.start() - (len(code[max(0, m.start() - 120) : m.start()]) - r.start()), r.group(1)


def find_sites(rel, code, spans, callables, receivers):
    if not spans:
        return []
    starts = [sp[0] for sp in spans]

    def span_at(pos):
        k = bisect.bisect_right(starts, pos) - 1
        return k if k >= 0 and pos < spans[k][1] else None

    members = callables.member_names(rel)
    # Per function: the callables its header and body declare (parameters, locals, loop names).
    declared = [set() for _ in spans]
    file_level = set()
    for pos, name, end in callable_declarations(code, callables.aliases):
        k = span_at(pos)
        if k is None:
            # A parameter in a header is its function's (the body follows).
            k = bisect.bisect_right(starts, pos)
            if k < len(spans) and spans[k][3] <= pos:
                declared[k].add(name)
            elif end in MEMBER_ENDS and name not in callables.methods:
                file_level.add(name)
        else:
            declared[k].add(name)
    receivers = receivers | typed_names(code, RECEIVER_TYPES)
    lists = typed_names(code, ["InteractHandlerList"])

    candidates = members | file_level | set().union(*declared)
    found = []

    def add(pos, call, kind):
        k = span_at(pos)
        if k is not None:
            found.append((pos, spans[k][2], call, kind))

    for pos, name in receiver_calls(code, "trigger"):
        add(pos, name + ".trigger", "trigger")
    for m in re.finditer(r"\brunCopy\s*\(\s*(\w+)\s*\.\s*items\s*\(", code):
        add(m.start(), "runCopy(%s)" % m.group(1), "list")
    for m in re.finditer(r"\brunGrowingList\s*\(\s*(\w+)\s*,", code):
        add(m.start(), "runGrowingList(%s)" % m.group(1), "list")
    for pos, name in receiver_calls(code, "run"):
        if name in lists:
            add(pos, name + ".run", "list")
    for m in re.finditer(r"(?<![\w~])([A-Za-z_]\w*)\s*(\[[^\[\]]*\]\s*)?\(", code):
        name, subscript = m.group(1), m.group(2)
        if name not in candidates:
            continue
        k = span_at(m.start())
        if k is None:
            continue
        before = code[max(0, m.start() - 300) : m.start()].rstrip()
        member = before.endswith(".") or before.endswith("->")
        if member:
            ok = name in members
        else:
            ok = name in declared[k] or name in file_level or name in members
            ok = ok and not is_declaration(code, m.start())
        if ok:
            add(m.start(), name + ("[](" if subscript else "("), "function")
    if receivers:
        pattern = re.compile(r"\b(%s)\s*(?:\.|->)\s*update\s*\(" % "|".join(sorted(receivers, key=len, reverse=True)))
        for m in pattern.finditer(code):
            add(m.start(), m.group(1) + ".update", "update")
    for m in re.finditer(r"\b(%s)\s*\(" % "|".join(LUA_CALLS), code):
        if not is_declaration(code, m.start()):
            add(m.start(), m.group(1), "lua")
    for m in LUA_COLLECTING.finditer(code):
        add(m.start(), "lua_gc", "lua")

    sites = {}
    for pos, name, call, kind in sorted(found):
        line = code.count("\n", 0, pos) + 1
        key = (rel, name, call)
        if key in sites:
            sites[key].lines.append(line)
        else:
            sites[key] = Site(rel, name, call, kind, line)
    return list(sites.values())


def source_files(root):
    for folder in FOLDERS:
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for f in sorted(filenames):
                if f.endswith(SOURCE_EXTENSIONS):
                    path = os.path.join(dirpath, f)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def scan(root):
    codes = {}
    for rel, path in source_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            codes[rel] = blank_comments_and_literals(f.read())
    spans = {rel: function_spans(code) for rel, code in codes.items()}
    callables = Callables(codes, spans)
    # Agent lists and tweeners declared in headers are members anyone may update.
    receivers = set()
    for rel, code in codes.items():
        if not rel.endswith(".cpp"):
            receivers |= typed_names(code, RECEIVER_TYPES)
    sites = []
    for rel, code in codes.items():
        sites += find_sites(rel, code, spans[rel], callables, receivers)
    return sites


# ---- The inventory and the tests -----------------------------------------------------------


def read_inventory(path):
    rows, errors = [], []
    with open(path, encoding="utf-8") as f:
        header_seen = False
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            cells = line.split("\t")
            if not header_seen:
                header_seen = True
                if tuple(cells) != COLUMNS:
                    errors.append("%s:%d: the header must be %s" % (path, number, "\\t".join(COLUMNS)))
                continue
            if len(cells) != len(COLUMNS) or any(not c.strip() for c in cells):
                errors.append("%s:%d: a row needs %d non-empty cells" % (path, number, len(COLUMNS)))
                continue
            rows.append((number, dict(zip(COLUMNS, (c.strip() for c in cells)))))
    return rows, errors


def read_tests(root):
    """{(suite, test): text of its file} for every TEST, TEST_F and TEST_P under tests/."""
    tests = {}
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, TESTS)):
        dirnames.sort()
        for f in sorted(filenames):
            if not f.endswith(".cpp"):
                continue
            with open(os.path.join(dirpath, f), encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for m in re.finditer(r"\bTEST(?:_F|_P)?\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)", text):
                tests[(m.group(1), m.group(2))] = text
    return tests


def check_test(cell, tests):
    """None when the test cell names an existing test (and label), else the reason."""
    name, _, label = cell.partition(":")
    suite, dot, test = name.partition(".")
    if not dot or not suite or not test:
        return "test '%s' is not Suite.Test or Suite.Test:label" % cell
    text = tests.get((suite, test))
    if text is None:
        return "test %s.%s does not exist under %s/" % (suite, test, TESTS)
    if label and '"%s"' % label.replace("\\", "\\\\").replace('"', '\\"') not in text:
        return 'label "%s" is not a string literal in the file of %s.%s' % (label, suite, test)
    return None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--list", action="store_true", help="print every site found as an inventory row")
    parser.add_argument("--allow-todo", action="store_true", help="rows whose test is TODO do not fail")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)

    sites = scan(root)
    if args.list:
        print("\t".join(COLUMNS))
        for s in sorted(sites, key=Site.key):
            print("\t".join((s.file, s.function, s.call, "?", "?", "TODO")))
        return 0

    folder = os.path.join(root, INVENTORY)
    files = sorted(f for f in os.listdir(folder) if f.endswith(".tsv")) if os.path.isdir(folder) else []
    if not files:
        print("call-out check: %s/ holds no .tsv file" % INVENTORY)
        return 1
    rows, errors = [], []
    for f in files:
        file_rows, file_errors = read_inventory(os.path.join(folder, f))
        rows += [("%s/%s:%d" % (INVENTORY, f, number), row) for number, row in file_rows]
        errors += file_errors
    tests = read_tests(root)
    found = {s.key(): s for s in sites}
    listed = {}
    todo = 0
    for where, row in rows:
        key = (row["file"], row["function"], row["call"])
        if key in listed:
            errors.append("%s: the same site as %s: %s" % (where, listed[key], " ".join(key)))
            continue
        listed[key] = where
        if key not in found:
            errors.append("%s: stale row, no such call-out: %s in %s calls %s" % (where, *key))
        test = row["test"]
        if test == "TODO":
            todo += 1
            if not args.allow_todo:
                errors.append("%s: test TODO for %s in %s calls %s" % (where, *key))
        elif test == "-":
            if row["ends"] != "none" and "tail call" not in row["guard"]:
                errors.append("%s: test '-' only where ends is none or the guard is a tail call" % where)
        else:
            reason = check_test(test, tests)
            if reason:
                errors.append("%s: %s" % (where, reason))
    for key, s in sorted(found.items()):
        if key not in listed:
            errors.append(
                "%s:%d: call-out not in the inventory: %s calls %s (%s)"
                % (s.file, s.lines[0], s.function, s.call, s.kind)
            )
    for e in errors:
        print("call-out check: " + e)
    summary = "call-out check: %d sites, %d rows" % (len(found), len(rows))
    if todo:
        summary += ", %d with test TODO" % todo
    print(summary + (", %d problems" % len(errors) if errors else ", all listed and covered"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
