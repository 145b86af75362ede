#!/usr/bin/python3
"""Checks the inventory of call-outs: places where framework, engine or game code calls code it
does not own (a signal's handlers, an interactive area's handler list, a std::function, an agent,
a behaviour, a tweener, a script) and may then touch what that call ended.

The sites are found by the call shapes the code uses, in the code with comments and literals
blanked, inside function bodies only:
  trigger   NAME.trigger( / NAME->trigger( / getNAME().trigger(      call: NAME.trigger / getNAME().trigger
  list      runCopy(NAME.items() / runGrowingList(NAME     call: runCopy(NAME) / runGrowingList(NAME)
            NAME.run( / getNAME().run( for an InteractHandlerList   call: NAME.run / getNAME().run
  function  a call of a name typed std::function, one of its aliases, a function pointer (also an
            alias such as ImGuiInputTextCallback or SDL_EventFilter) or a template parameter
            (F&& f), with or without a receiver or a qualifier, through [i], .front(), .back(),
            .at(i), .operator(), (*NAME), std::forward or a copy (auto f = n->bhv); the
            elements of containers of them (vector, deque, list, map: for (auto& [k, f] : m),
            it->second); std::invoke(NAME; a getter that returns one, called (GET()(...))
                                                            call: NAME( / NS::NAME( / NAME[](
                                                                  NAME.front()( / GET()( / ...
  update    NAME.update( / NAME->update( for a name typed AgentList, Agent, NodeAgent, Tweener,
            GDelayedAgent or TileAnimPlayer                 call: NAME.update
  virtual   a call of a virtual hook some class of the tree overrides: update of a time step (on
            a name typed by a class whose update is overridden, or one deriving from it) and the
            on... hooks such as onChildRemoved or onEvent; on a receiver or on this, not through
            a qualifier (Base::update)                      call: NAME.hook / this.hook
  held      a call of a local typed rs::HeldCall (or an alias of it): the member callable it
            holds, run moved out of its member             call: NAME(
            a call of a name typed Vantu::HeldFn, a walk of one typed Vantu::HeldList (or an
            alias of either)                               call: NAME( / NAME.walk
  target    NAME.setValue( / NAME.getValue( on a name typed by a class that declares them
            virtual (rs::ITweenable, a node, an element; t->target->setValue): a tween target's
            own code; not on this, unqualified (a class's own setValue) or qualified
            (Base::setValue)                                call: NAME.setValue / NAME.getValue
  channel   NAME.send( for a name typed MsgChan              call: NAME.send
  indirect  NAME->destroy( and the other ending operations of a node (INDIRECT_CALLS), inside a
            loop, on a name not typed by a class other than a node's or an element's: they run
            the node's handlers while the loop goes on     call: NAME.destroy
  lua       lua_pcall, lua_pcallk, lua_call, lua_callk, lua_resume, lua_close, luaL_dostring,
            luaL_dofile, protectedCall, protectedCallOk; the calls that may run a metamethod:
            luaL_tolstring (__tostring), lua_getfield and lua_gettable off the registry (__index),
            lua_closeslot, and lua_settop / lua_pop where the function marks a slot to be closed
            (__close); lua_gc with a collecting option     call: the function's name
One inventory row covers every occurrence of its call in its function.

Also fails naming each class member that is a raw pointer to a node class (r2::Node and every class
deriving from it) or to an element class (r2::BatchElem and its kinds) outside the tree's own links
(TREE_LINKS) and the guards' own (GUARD_LINKS): such a member is held as an r2::NodeRef<T> or an
r2::ElemRef<T>, which reads null once its object ended. RAW_MEMBERS_LEFT lists the ones still to move.

A call in place of a raw callable that outlives the call (a std::function member, static or
global, an element of a container of callables, a function pointer member) is rejected in the
folders of RAW_CALL_FOLDERS, naming Vantu::HeldFn or Vantu::HeldList: a callee that replaces,
clears or erases it would free the closure that runs. Calls of parameters and locals are not.

Fails (exit 1) naming each site missing from the inventory, each row whose site is gone, each row
whose test does not exist (TEST/TEST_F/TEST_P under tests/, and the row label as a string literal
in that file) and each row still marked TODO (allowed with --allow-todo). --list prints every
site found as an inventory row to fill in. Rows of a folder that is not read yet are kept aside
(--all-folders reads every folder of FOLDERS).
"""

import argparse
import bisect
import os
import re
import sys

# The folders read, and whether each is read by default (a folder switched off keeps its rows
# aside until its sites have rows).
READ_ENGINE_FOLDERS = True
FOLDERS = (
    ("dev/libs/r", True),
    ("Classes/highlevel_cpp", True),
    ("game", True),
    ("Classes/engine_cpp", READ_ENGINE_FOLDERS),
    ("Classes/engine_win32", READ_ENGINE_FOLDERS),
    ("Classes/platform", READ_ENGINE_FOLDERS),
    ("Classes/extern/imgui", READ_ENGINE_FOLDERS),
    ("Classes/shared", READ_ENGINE_FOLDERS),
)
# One file per area, so that work on two areas edits two files.
INVENTORY = "tools/callouts/inventory"
TESTS = "tests"
COLUMNS = ("file", "function", "call", "ends", "guard", "test")
SOURCE_EXTENSIONS = (".cpp", ".h", ".hpp", ".inl")

RECEIVER_TYPES = (
    "AgentList",
    "Agent",
    "NodeAgent",
    "AnonAgent",
    "DelayedAgent",
    "GDelayedAgent",
    "Tweener",
    "TileAnimPlayer",
)
LIST_TYPES = ("InteractHandlerList",)
SIGNAL_TYPES = ("Sig", "SigOf")
CHANNEL_TYPES = ("MsgChan",)
# Run a member callable held out of its member (rs/HeldCall.h, the tweener's curve); aliases count as well.
HELD_TYPES = ("HeldCall", "HeldCurve")
# Callables and lists whose every call is held (engine_cpp/1-memory); aliases count as well.
HELD_MEMBER_TYPES = ("HeldFn", "HeldList")
# Where a raw callable may not be called in place; a folder switched off is not checked yet.
RAW_CALL_FOLDERS = (
    ("dev/libs/r/r3", True),
    ("dev/libs/r/ri18n", True),
    ("dev/libs/r/rui", True),
    ("game", True),
    ("dev/libs/r/r2", False),
    ("dev/libs/r/rd", False),
    ("dev/libs/r/rs", False),
    ("Classes/highlevel_cpp", False),
    ("Classes/engine_cpp", False),
    ("Classes/engine_win32", False),
    ("Classes/platform", False),
    ("Classes/extern/imgui", False),
    ("Classes/shared", False),
)
# The held callable's own implementation runs the raw callable it holds.
RAW_CALL_EXEMPT = ("Classes/engine_cpp/1-memory/HeldFn.h", "dev/libs/r/rs/HeldCall.h")
RAW_CALL_FIX = "hold it in Vantu::HeldFn (a container of callables: Vantu::HeldList)"
# A tween target's reads and writes of its values: virtual, overridden by node, element and game classes.
TARGET_CALLS = ("setValue", "getValue")
# Function pointer types of the libraries the code hands its callbacks to.
FUNCTION_POINTER_TYPES = ("ImGuiInputTextCallback", "ImGuiSizeCallback", "SDL_EventFilter", "lua_CFunction", "lua_Hook")
# Containers whose elements are called: their elements' type is a callable one.
CALLABLE_CONTAINERS = (
    "function",
    "vector",
    "deque",
    "list",
    "forward_list",
    "map",
    "unordered_map",
    "multimap",
    "array",
    "optional",
)
# Virtual hooks: "update" and on... names that a header declares virtual and some class overrides.
VIRTUAL_HOOK = re.compile(r"^(?:update|on[A-Z]\w*)$")
# The operations of a node that run its handlers (and its children's) while a loop goes on.
INDIRECT_CALLS = ("destroy", "dispose", "removeChild", "removeFromParent", "destroyAllChildren", "disposeAllChildren")
LUA_CALLS = (
    "lua_pcall",
    "lua_pcallk",
    "lua_call",
    "lua_callk",
    "lua_resume",
    "lua_close",
    "luaL_dostring",
    "luaL_dofile",
    "protectedCall",
    "protectedCallOk",
    "luaL_tolstring",
    "lua_closeslot",
)
# Reads that run __index on a table of the state (the registry has no metatable).
LUA_INDEXING = re.compile(r"\b(lua_getfield|lua_gettable)\s*\(\s*\w+\s*,(?!\s*LUA_REGISTRYINDEX\b)")
# Pops that run __close where the function marks a slot to be closed.
LUA_CLOSING = re.compile(r"\b(lua_settop|lua_pop)\s*\(")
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


# class NAME, class Outer::Nested (defined outside its outer class), with its bases.
CLASS_HEADER = re.compile(
    r"\b(class|struct|union)\s+(?:\w+\s+)*?([A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)*)\s*(?:final\s*)?(?::(?!:)[^(){}]*)?$"
)


def function_spans(code, classes=None):
    """(start, end, name, header start) of every function body: a brace block whose header names a function,
    outside any other function. Lambdas and blocks inside a body belong to that body. classes, when
    given, receives (start, end, name, bases) of every class body."""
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
                cls = re.search(CLASS_HEADER, header)
                if re.search(r"\bnamespace\b[\w\s:]*$", header) or re.search(r'\bextern\s*"?\s*"?\s*$', header):
                    kind = "scope"
                elif cls and "(" not in header[cls.start():]:
                    kind, name = "class", re.sub(r"\s+", "", cls.group(2))
                    bases = re.findall(r"(\w+)\s*(?:,|$)", header[cls.end(2):]) if ":" in header[cls.end(2):] else []
                elif re.search(r"\benum\b", header):
                    kind = "block"
                elif header.startswith((",", ":")) and last_name:
                    kind, name = "func", last_name  # the rest of a constructor's initialiser list
                else:
                    eq = re.search(r"(?<![=!<>])=(?!=)", header)
                    call = first_call_name(header)
                    paren = header.find("(")
                    if call and call not in CONTROL and not (eq and eq.start() < paren):
                        outer = [nm if isinstance(nm, str) else nm[0] for k, nm, _ in stack if k == "class"]
                        qualified = "::".join(outer + [call]) if "::" not in call and outer else call
                        kind, name = "func", qualified
                        last_name = qualified
            if kind == "class" and classes is not None:
                classes.append([i, n, name, bases])
                name = (name, len(classes) - 1)
            stack.append((kind, name, (boundary, i)))
            boundary = i + 1
        elif c == "}":
            if stack:
                kind, name, (head, start) = stack.pop()
                if kind == "func" and not any(k == "func" for k, _, _ in stack):
                    spans.append((start, i, name, head))
                elif kind == "class" and classes is not None:
                    classes[name[1]][1] = i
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


def matching_close(code, i, opening, closing):
    """Index just after the closing bracket that matches the opening one at i, or -1 when a
    statement or block ends first."""
    depth = 0
    for j in range(i, len(code)):
        if code[j] == opening:
            depth += 1
        elif code[j] == closing:
            depth -= 1
            if depth == 0:
                return j + 1
        elif code[j] in ";{}":
            return -1
    return -1


def matching_angle(code, i):
    return matching_close(code, i, "<", ">")


def matching_paren(code, i):
    return matching_close(code, i, "(", ")")


NAME_AFTER_TYPE = re.compile(r"\s*(?:const\s*)?[&*]*\s*(?:const\s+)?([A-Za-z_]\w*)\s*([;={,)\[:])")
# Declarations that end so are members or variables; those ending with , or ) are parameters.
MEMBER_ENDS = ";={[:"


def declared_after(code, end):
    """(name, terminator) of a declaration whose type ends at end, or None."""
    d = NAME_AFTER_TYPE.match(code, end)
    return (d.group(1), d.group(2)) if d else None


def names_with_type(code, type_pattern):
    """Names declared with a type the pattern matches (the pattern ends where the type ends)."""
    found = []
    for m in re.finditer(type_pattern, code):
        if code[m.end() : m.end() + 2] == "::":
            continue
        d = declared_after(code, m.end())
        if d:
            found.append((m.start(), *d))
    return found


FUNCTION_POINTER = re.compile(r"\(\s*\*\s*(?:\w+\s*::\s*)*([A-Za-z_]\w*)\s*\)\s*\(")


def pointer_declarations(code):
    """(position, name, terminator) of every function pointer declared as R (*NAME)(...): a
    template's parameter (it names a function of the code, fixed at compile time) is left out."""
    found = []
    for m in FUNCTION_POINTER.finditer(code):
        before = code[max(0, m.start() - 120) : m.start()].rstrip()
        t = re.search(r"([A-Za-z_]\w*|[>*&])$", before)
        if not t or t.group(1) in CALL_PRECEDERS or t.group(1) in CONTROL:
            continue  # (*fp)(...) called, or an expression
        end = matching_paren(code, m.end() - 1)
        if end < 0:
            continue
        rest = re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?([;=,)\[>{])", code[end:])
        if rest and rest.group(1) not in ">{":
            found.append((m.start(), m.group(1), rest.group(1)))
    return found


def template_callables(code):
    """(position, name, terminator) of the parameters typed by a template's type parameter: a
    callable the caller passes (template <typename F> void each(F&& f))."""
    found = []
    for m in re.finditer(r"\btemplate\s*<", code):
        end = matching_angle(code, m.end() - 1)
        if end < 0:
            continue
        types = re.findall(r"\b(?:typename|class)\s*(?:\.\.\.)?\s*([A-Za-z_]\w*)", code[m.end() : end - 1])
        if not types:
            continue
        paren = code.find("(", end)
        stop = min([x for x in (code.find(";", end), code.find("{", end)) if x >= 0] or [len(code)])
        if paren < 0 or paren > stop:
            continue
        close = matching_paren(code, paren)
        params = code[paren : close if close > 0 else stop]
        pattern = r"(?:\(|,)\s*(?:const\s+)?(?:%s)\s*(?:&&|&|\*)?\s*(?:\.\.\.)?\s*([A-Za-z_]\w*)\s*(?=[,)=])"
        for p in re.finditer(pattern % "|".join(types), params):
            found.append((paren + p.start(1), p.group(1), ","))
    return found


def callable_declarations(code, aliases):
    """(position, name, terminator) of every name declared with a std::function type, one of its
    aliases, a function pointer, a template parameter, or a container of them, and of the names a
    range-for or an init-capture takes from one of those."""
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

    alias_pattern = r"\bstd::function\b|\b(?:%s)\b" % "|".join(sorted(aliases)) if aliases else r"\bstd::function\b"
    for m in re.finditer(r"\b(?:\w+\s*::\s*)*(?:%s)\s*<" % "|".join(HELD_MEMBER_TYPES), code):
        if code[max(0, m.start() - 6) : m.start()].rstrip().endswith(("class", "using")):
            continue
        declare(m.start(), matching_angle(code, m.end() - 1))
    for m in re.finditer(r"\bstd::(%s)\s*<" % "|".join(CALLABLE_CONTAINERS), code):
        end = matching_angle(code, m.end() - 1)
        inner = code[m.end() : end]
        if m.group(1) == "function" or re.search(alias_pattern, inner):
            declare(m.start(), end)
    if aliases:
        for m in re.finditer(r"\b(?:\w+::)*(?:%s)\b(?!\s*::)" % "|".join(sorted(aliases)), code):
            declare(m.start(), m.end())
    found += pointer_declarations(code)
    found += template_callables(code)
    names = {name for _, name, _ in found}
    if names:
        alternatives = "|".join(sorted(names))
        source = r"(?:\w+\s*(?:\.|->)\s*)*(?:%s)" % alternatives
        for m in re.finditer(r"\bfor\s*\([^;:()]*?\b(\w+)\s*:\s*%s\s*\)" % source, code):
            found.append((m.start(1), m.group(1), ";"))
        for m in re.finditer(r"\bfor\s*\([^;:()]*?\[[^\]]*?(\w+)\s*\]\s*:\s*%s\s*\)" % source, code):
            found.append((m.start(1), m.group(1), ";"))  # for (auto& [key, f] : hooks)
        for m in re.finditer(r"[\[,]\s*(\w+)\s*=\s*std::move\s*\(\s*(?:%s)\s*\)" % alternatives, code):
            found.append((m.start(1), m.group(1), ";"))
    return found


def alias_names(code):
    """Aliases of std::function, of function pointers (and of containers of one) declared in the code."""
    aliases = set(re.findall(r"\busing\s+(\w+)\s*=\s*std::function\s*<", code))
    aliases |= set(re.findall(r"\busing\s+(\w+)\s*=[^;=]*\(\s*\*\s*\)\s*\(", code))
    aliases |= set(re.findall(r"\btypedef\b[^;]*\(\s*\*\s*(\w+)\s*\)\s*\(", code))
    aliases |= set(re.findall(r"\btypedef\s+std::function\s*<[^;]*>\s*(\w+)\s*;", code))
    aliases.add("InteractHandler")
    aliases.update(FUNCTION_POINTER_TYPES)
    aliases |= held_aliases(code)
    for name, target in re.findall(r"\busing\s+(\w+)\s*=\s*std::(?:vector|deque|list)\s*<\s*(\w+)\s*>", code):
        if target in aliases:
            aliases.add(name)
    return aliases


def held_aliases(code):
    """Aliases of Vantu::HeldFn and Vantu::HeldList declared in the code."""
    held = r"\busing\s+(\w+)\s*=\s*(?:\w+\s*::\s*)*(?:%s)\s*<" % "|".join(HELD_MEMBER_TYPES)
    return set(re.findall(held, code))


def is_const_declaration(code, pos):
    """Whether the declaration at pos is const (a table of functions nothing can replace)."""
    start = max(code.rfind(c, 0, pos) for c in ";{}:") + 1
    lead = code[start:pos] + code[pos : pos + 40]
    return bool(re.match(r"\s*(?:(?:public|private|protected)\s*:)?\s*(?:(?:static|extern|inline)\s+)*(?:const|constexpr)\b", lead))


def is_held_declaration(code, pos, held):
    """Whether the declaration at pos has a held type (or an alias of one)."""
    m = re.match(r"(?:(?:static|extern|inline|const|mutable)\s+)*(?:\w+\s*::\s*)*(\w+)", code[pos : pos + 200])
    return bool(m) and (m.group(1) in HELD_MEMBER_TYPES or m.group(1) in held)


def typed_by(code, types):
    """{name: the given types it is declared with}."""
    pattern = r"\b(%s)\b(?:\s*<[^;{}()]*?>)?" % "|".join(re.escape(t) for t in types)
    found = {}
    for m in re.finditer(pattern, code):
        if code[m.end() : m.end() + 2] == "::":
            continue
        d = declared_after(code, m.end())
        if d:
            found.setdefault(d[0], set()).add(m.group(1))
    return found


def typed_names(code, types):
    """Names declared with one of the given type names."""
    return set(typed_by(code, types)) if types else set()


def getters_by(code, types):
    """{name: types} of the functions declared to return one of the given types (by reference or pointer)."""
    pattern = r"\b(%s)\b(?:\s*<[^;{}()]*?>)?\s*[&*]+\s*(?:\w+::)*([A-Za-z_]\w*)\s*\("
    found = {}
    for t, name in re.findall(pattern % "|".join(re.escape(t) for t in types), code):
        found.setdefault(name, set()).add(t)
    return found


def getters_of(code, types):
    return set(getters_by(code, types))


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


def class_at(classes, pos):
    """The innermost class whose body holds pos, or None."""
    best = None
    for start, end, name, _ in classes:
        if start < pos < end and (best is None or start > best[0]):
            best = (start, name)
    return best[1] if best else None


def outside_bodies(spans, pos):
    k = bisect.bisect_right([sp[0] for sp in spans], pos) - 1
    return not (k >= 0 and pos < spans[k][1])


class Callables:
    """Which names are called through a std::function or a function pointer, which virtual hooks
    the tree overrides and which receivers run code of others, file by file."""

    def __init__(self, codes, spans, classes):
        self.aliases = set()
        for code in codes.values():
            self.aliases |= alias_names(code)
        self.members = {}  # name -> stems of the headers that declare it
        self.local_members = {}  # rel of a .cpp -> names its own classes declare
        self.holders = {}  # name -> classes that declare it as a member
        self.methods = set()
        self.globals = set()  # callables declared outside any class
        self.class_names = {c[2] for cs in classes.values() for c in cs}
        self.callable_getters = set()  # functions that return a std::function (or an alias)
        self.held_aliases = set()
        for code in codes.values():
            self.held_aliases |= held_aliases(code)
        self.held_names = set()  # callables and lists whose calls are held
        self.raw_members = set()  # members, statics and globals that hold a raw callable
        self.raw_holders, self.held_holders = {}, {}  # name -> classes (None: outside any)
        for rel, code in codes.items():
            self.methods |= method_names(code, spans[rel])
            for pos, name, end in callable_declarations(code, self.aliases):
                if is_held_declaration(code, pos, self.held_aliases):
                    self.held_names.add(name)
                if end not in MEMBER_ENDS or not outside_bodies(spans[rel], pos):
                    continue
                holder = class_at(classes[rel], pos)
                if is_held_declaration(code, pos, self.held_aliases):
                    self.held_holders.setdefault(name, set()).add(holder)
                elif not is_const_declaration(code, pos):
                    self.raw_members.add(name)
                    self.raw_holders.setdefault(name, set()).add(holder)
                holder = class_at(classes[rel], pos)
                if holder:
                    self.holders.setdefault(name, set()).add(holder)
                else:
                    self.globals.add(name)
                if rel.endswith(".cpp"):
                    if holder:
                        self.local_members.setdefault(rel, set()).add(name)
                    continue
                self.members.setdefault(name, set()).add(stem(rel))
            returns = r"(?:\bstd::function\s*<[^;{}]*?>|\b(?:%s)\b)\s*[&]?\s*(?:\w+::)*([A-Za-z_]\w*)\s*\("
            for m in re.finditer(returns % "|".join(sorted(self.aliases)), code):
                if outside_bodies(spans[rel], m.start()) and m.group(1) not in CONTROL:
                    self.callable_getters.add(m.group(1))
        holder_types = sorted({c for cs in self.holders.values() for c in cs})
        # Getters and names typed by a class holding callables: frameHooks().loadFont().
        self.holder_getters = {}
        for rel, code in codes.items():
            if holder_types:
                for g, cs in getters_by(code, holder_types).items():
                    self.holder_getters.setdefault(g, set()).update(cs)
        self.holder_types = holder_types
        self.virtual_hooks, self.hook_classes, self.node_classes = virtual_hooks(codes, classes)
        self.target_classes = target_classes(codes, classes)
        self.held_types = set(HELD_TYPES)
        for code in codes.values():
            self.held_types |= set(re.findall(r"\busing\s+(\w+)\s*=\s*(?:\w+\s*::\s*)*HeldCall\s*<", code))
        # Members anyone may reach: agent lists, handler lists, signals and channels of headers,
        # and getters of handler lists and signals.
        self.receivers, self.lists, self.channels, self.getters = set(), set(), set(), set()
        self.hook_receivers = set()
        self.target_receivers = set()
        for rel, code in codes.items():
            self.getters |= getters_of(code, LIST_TYPES + SIGNAL_TYPES)
            if rel.endswith(".cpp"):
                continue
            self.receivers |= typed_names(code, RECEIVER_TYPES)
            if self.hook_classes:
                self.hook_receivers |= typed_names(code, sorted(self.hook_classes))
            if self.target_classes:
                self.target_receivers |= typed_names(code, sorted(self.target_classes))
            self.lists |= typed_names(code, LIST_TYPES)
            self.channels |= typed_names(code, CHANNEL_TYPES)

    def member_names(self, rel):
        """Names callable as members in this file: the ambiguous ones (also a method name) only
        next to the header that declares them."""
        names = {n for n, stems in self.members.items() if n not in self.methods or stem(rel) in stems}
        return names | self.local_members.get(rel, set())


def virtual_hooks(codes, classes):
    """(hook names, classes whose virtual update some class overrides, classes of nodes and elements):
    the virtual update and on... hooks declared in the tree and overridden in it."""
    virtuals, overridden = set(), set()
    declares_update = set()
    bases = {}
    for rel, code in codes.items():
        for m in re.finditer(r"\bvirtual\b[^;{}()]*?\b([A-Za-z_]\w*)\s*\(([^;{}()]*)", code):
            virtuals.add(m.group(1))
            if m.group(1) == "update" and "," not in m.group(2):
                declares_update.add(class_at(classes[rel], m.start()))
        overrides = (
            r"\b([A-Za-z_]\w*)\s*\(([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*)\)"
            r"\s*(?:const\s*)?(?:noexcept\s*)?(?:override|final)\b"
        )
        for m in re.finditer(overrides, code):
            overridden.add(m.group(1))
            # An update of a time step (not a buffer's update of its data).
            if m.group(1) == "update" and "," not in m.group(2):
                declares_update.add(class_at(classes[rel], m.start()))
        for _, _, name, parents in classes[rel]:
            bases.setdefault(name, set()).update(parents)
    hooks = {n for n in virtuals & overridden if VIRTUAL_HOOK.match(n)}

    def descendants(roots):
        found = set(r for r in roots if r)
        grew = True
        while grew:
            grew = False
            for c, ps in bases.items():
                if c not in found and ps & found:
                    found.add(c)
                    grew = True
        return found

    update_classes = descendants(declares_update) if "update" in hooks else set()
    node_classes = descendants({"Node", "BatchElem"})
    return hooks, update_classes, node_classes


def target_classes(codes, classes):
    """The classes that declare setValue or getValue virtual, and those deriving from them."""
    bases, roots = {}, set()
    for rel, code in codes.items():
        for m in re.finditer(r"\bvirtual\b[^;{}()]*?\b(?:%s)\s*\(" % "|".join(TARGET_CALLS), code):
            roots.add(class_at(classes[rel], m.start()))
        for _, _, name, parents in classes[rel]:
            bases.setdefault(name, set()).update(parents)
    found = {r for r in roots if r}
    grew = bool(found)
    while grew:
        grew = False
        for c, ps in bases.items():
            if c not in found and ps & found:
                found.add(c)
                grew = True
    return found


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


def qualifier_before(code, start):
    """(qualifier, its start) of NS::Cls:: standing right before start, or None."""
    m = re.search(r"((?:(?:[A-Za-z_]\w*)?\s*::\s*)+)$", code[max(0, start - 200) : start])
    if not m:
        return None
    return re.sub(r"\s+", "", m.group(1)), start - (len(code[max(0, start - 200) : start]) - m.start(1))


def receiver_before(code, pos):
    """The receiver of the member access at pos (the . or ->): NAME, NAME() for a getter's result,
    the last name inside a parenthesised expression, or None."""
    j = pos
    while j > 0 and code[j - 1].isspace():
        j -= 1
    while j > 0 and code[j - 1] == "]":
        depth, j = 0, j - 1
        while j >= 0:
            depth += {"]": 1, "[": -1}.get(code[j], 0)
            if depth == 0:
                break
            j -= 1
        while j > 0 and code[j - 1].isspace():
            j -= 1
    if j > 0 and code[j - 1] == ")":
        depth, k = 0, j - 1
        while k >= 0:
            depth += {")": 1, "(": -1}.get(code[k], 0)
            if depth == 0:
                break
            k -= 1
        if k < 0:
            return None
        m = re.search(r"([A-Za-z_]\w*)\s*$", code[max(0, k - 120) : k])
        if m and m.group(1) not in CONTROL and m.group(1) not in CALL_PRECEDERS:
            return m.group(1) + "()"
        inner = re.search(r"([A-Za-z_]\w*)\s*\)?\s*$", code[k + 1 : j - 1])
        return inner.group(1) if inner else None
    m = re.search(r"([A-Za-z_]\w*)$", code[max(0, j - 120) : j])
    return m.group(1) if m else None


def receiver_calls(code, method):
    """(position, receiver) of every RECEIVER.method( and RECEIVER->method( (also (x->*RECEIVER)
    and getNAME().method()."""
    for m in re.finditer(r"(?:\.|->)\s*%s\s*\(" % method, code):
        r = receiver_before(code, m.start())
        if r:
            start = code.rfind(r.rstrip("()"), 0, m.start())
            yield (start if start >= 0 else m.start()), r


def loop_bodies(code):
    """(start, end) of the body of every for and while loop."""
    bodies = []
    for m in re.finditer(r"\b(?:for|while)\s*\(", code):
        close = matching_paren(code, m.end() - 1)
        if close < 0:
            continue
        b = close
        while b < len(code) and code[b].isspace():
            b += 1
        if b < len(code) and code[b] == "{":
            depth, e = 0, b
            while e < len(code):
                depth += {"{": 1, "}": -1}.get(code[e], 0)
                if depth == 0:
                    break
                e += 1
            bodies.append((b, e))
        elif b < len(code) and code[b] != ";":
            e = code.find(";", b)
            bodies.append((b, e if e >= 0 else len(code)))
    return bodies


def find_sites(rel, code, spans, callables):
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
    # Locals that hold a member's callable while it runs (rs::HeldCall<void(double)> call(cb, life);).
    held = [set() for _ in spans]
    held_type = r"\b(?:\w+\s*::\s*)*(?:%s)\b(?:\s*<[^;{}]*?>)?" % "|".join(sorted(callables.held_types))
    for m in re.finditer(held_type + r"\s+([A-Za-z_]\w*)\s*[({]", code):
        k = span_at(m.start())
        if k is not None:
            held[k].add(m.group(1))
            declared[k].add(m.group(1))
    # Copies of a callable (auto f = n->bhv;), and iterators into a container of them.
    copy = re.compile(r"\bauto\s*(?:const\s*)?[&*]{0,2}\s*([A-Za-z_]\w*)\s*=\s*([^;{}]*?)\s*;")
    for m in copy.finditer(code):
        k = span_at(m.start())
        if k is None:
            continue
        value = re.sub(r"^std::move\s*\((.*)\)$", r"\1", m.group(2).strip())
        last = re.search(r"([A-Za-z_]\w*)\s*(?:\.\s*(?:find|begin|lower_bound)\s*\([^()]*\))?$", value)
        if last and not value.endswith(")") or last and re.search(r"\.\s*(?:find|begin|lower_bound)\s*\(", value):
            name = last.group(1)
            if name in declared[k] or name in file_level or name in members:
                declared[k].add(m.group(1))
    # Range-for names over a container of callables a header declares (for (auto& f : h.hooks)).
    known = members | file_level | set(callables.holders)
    # Per function: loop names that are elements of a raw container member (for (auto& f : hooks)).
    raw_elements = [set() for _ in spans]
    if known:
        source = r"(?:\w+\s*(?:\.|->)\s*)*(%s)" % "|".join(sorted(known))
        for m in re.finditer(r"\bfor\s*\([^;:()]*?(?:\b(\w+)|\[[^\]]*?(\w+)\s*\])\s*:\s*%s\s*\)" % source, code):
            k = span_at(m.start())
            if k is not None:
                declared[k].add(m.group(1) or m.group(2))
                if m.group(3) in callables.raw_members and m.group(3) not in callables.held_names:
                    raw_elements[k].add(m.group(1) or m.group(2))
    receivers = callables.receivers | typed_names(code, RECEIVER_TYPES)
    lists = callables.lists | typed_names(code, LIST_TYPES)
    channels = callables.channels | typed_names(code, CHANNEL_TYPES)
    holder_names = typed_by(code, callables.holder_types) if callables.holder_types else {}

    candidates = members | file_level | set().union(*declared) | set(callables.holders)
    found = []

    def raw(name, k, member=False):
        """Whether NAME, called here, is a raw callable kept beyond the call (not a parameter's or
        a local's, not a held one). A name both held and raw somewhere is held in a method of a
        class that holds it so, and through a receiver unless only raw ones exist."""
        if name in raw_elements[k]:
            return True
        if name not in callables.raw_members or (not member and name in declared[k]):
            return False
        if name not in callables.held_names:
            return True
        if member:
            return False
        owner = spans[k][2].split("::")
        held_by = callables.held_holders.get(name, set())
        return not (len(owner) > 1 and owner[-2] in held_by) and None not in held_by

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
        if name in lists or name.endswith("()") and name[:-2] in callables.getters:
            add(pos, name + ".run", "list")
    for pos, name in receiver_calls(code, "send"):
        if name in channels:
            add(pos, name + ".send", "channel")
    for pos, name in receiver_calls(code, "walk"):
        if name in callables.held_names:
            add(pos, name + ".walk", "held")

    call_shape = re.compile(
        r"(?<![\w~])([A-Za-z_]\w*)\s*"
        r"(\[[^\[\]]*\]\s*"  # hooks[i](
        r"|(?:\.|->)\s*(?:front|back)\s*\(\s*\)\s*"  # hooks.front()(
        r"|(?:\.|->)\s*at\s*\([^()]*\)\s*"  # hooks.at(i)(
        r"|\.\s*operator\s*\(\s*\)\s*)?\("  # bhv.operator()(
    )
    for m in call_shape.finditer(code):
        name, access = m.group(1), m.group(2)
        if name not in candidates:
            continue
        k = span_at(m.start())
        if k is None:
            continue
        before = code[max(0, m.start() - 300) : m.start()].rstrip()
        qualifier = qualifier_before(code, m.start())
        member = before.endswith(".") or before.endswith("->")
        if member:
            ok = name in members
            if not ok and name in callables.holders:
                r = receiver_before(code, len(before.rstrip(".->").rstrip()) + max(0, m.start() - 300))
                if r and r.endswith("()"):
                    owners = callables.holder_getters.get(r[:-2], set())
                else:
                    owners = holder_names.get(r, set())
                ok = bool(owners & callables.holders[name])
        elif qualifier:
            # NS::hook(...) / Cls::hook(...): a call when no type stands before the qualifier, of a
            # callable the class declares or one declared outside any class (not a method's name).
            scope = qualifier[0].rstrip(":").split("::")[-1]
            if scope in callables.class_names:
                ok = scope in callables.holders.get(name, ())
            else:
                ok = name in callables.globals
            ok = ok and not is_declaration(code, qualifier[1])
        else:
            ok = name in declared[k] or name in file_level or name in members
            ok = ok and not is_declaration(code, m.start())
        if not ok:
            continue
        prefix = qualifier[0] if qualifier and not member else ""
        if not access:
            suffix = "("
        elif access.startswith("["):
            suffix = "[]("
        elif "operator" in access:
            suffix = ".operator()("
        else:
            suffix = "." + re.search(r"front|back|at", access).group(0) + "()("
        if name in held[k] and not member:
            kind = "held"
        elif raw(name, k, member or bool(qualifier)):
            kind = "raw"
        elif name in callables.held_names:
            kind = "held"
        else:
            kind = "function"
        add(m.start(), prefix + name + suffix, kind)
    for m in re.finditer(r"\(\s*\*\s*([A-Za-z_]\w*)\s*\)\s*\(", code):
        k = span_at(m.start())
        if k is not None and m.group(1) in declared[k] | file_level | members:
            before = code[max(0, m.start() - 120) : m.start()].rstrip()
            t = re.search(r"([A-Za-z_]\w*|[>*&])$", before)
            if not t or t.group(1) in CALL_PRECEDERS or t.group(1) in CONTROL:
                add(m.start(), m.group(1) + "(", "raw" if raw(m.group(1), k) else "function")
    for m in re.finditer(r"\bstd::(?:forward\s*<[^;{}()]*>|move)\s*\(\s*([A-Za-z_]\w*)\s*\)\s*\(", code):
        k = span_at(m.start())
        if k is not None and m.group(1) in declared[k] | file_level | members:
            add(m.start(), m.group(1) + "(", "function")
    for m in re.finditer(r"\b(\w+)\s*(?:\.|->)\s*second\s*\(", code):
        k = span_at(m.start())
        if k is not None and m.group(1) in declared[k]:
            add(m.start(), m.group(1) + ".second(", "function")
    for m in re.finditer(r"\bstd::invoke\s*\(\s*([^,()]*?)\s*[,)]", code):
        last = re.search(r"([A-Za-z_]\w*)\s*$", m.group(1))
        add(m.start(), "std::invoke(%s)" % (last.group(1) if last else "?"), "function")
    if callables.callable_getters:
        getter = r"(?<![\w~])((?:\w+\s*::\s*)*(?:%s))\s*\(\s*\)\s*\(" % "|".join(sorted(callables.callable_getters))
        for m in re.finditer(getter, code):
            add(m.start(), re.sub(r"\s+", "", m.group(1)) + "()(", "function")

    if receivers:
        pattern = re.compile(r"\b(%s)\s*(?:\.|->)\s*update\s*\(" % "|".join(sorted(receivers, key=len, reverse=True)))
        for m in pattern.finditer(code):
            add(m.start(), m.group(1) + ".update", "update")
    virtual_sites(code, spans, callables, receivers, found, add)
    target_sites(code, callables, add)
    bodies = loop_bodies(code)
    others = sorted(callables.class_names - callables.node_classes)
    not_nodes = typed_names(code, others) if others else set()
    for m in re.finditer(r"(?:\.|->)\s*(%s)\s*\(" % "|".join(INDIRECT_CALLS), code):
        if not any(b <= m.start() < e for b, e in bodies):
            continue
        r = receiver_before(code, m.start())
        if r and r != "this" and not r.endswith("()") and r not in not_nodes:
            add(code.rfind(r, 0, m.start()), "%s.%s" % (r, m.group(1)), "indirect")
    for m in re.finditer(r"\b(%s)\s*\(" % "|".join(LUA_CALLS), code):
        if not is_declaration(code, m.start()):
            add(m.start(), m.group(1), "lua")
    for m in LUA_INDEXING.finditer(code):
        add(m.start(), m.group(1), "lua")
    closing = {span_at(m.start()) for m in re.finditer(r"\blua_toclose\s*\(", code)} - {None}
    for m in LUA_CLOSING.finditer(code):
        if span_at(m.start()) in closing:
            add(m.start(), m.group(1), "lua")
    for m in LUA_COLLECTING.finditer(code):
        add(m.start(), "lua_gc", "lua")

    sites = {}
    for pos, name, call, kind in sorted(found):
        line = code.count("\n", 0, pos) + 1
        key = (rel, name, call)
        if key in sites:
            sites[key].lines.append(line)
            if kind == "raw":
                sites[key].kind = kind
        else:
            sites[key] = Site(rel, name, call, kind, line)
    return list(sites.values())


def virtual_sites(code, spans, callables, receivers, found, add):
    """Calls of the virtual hooks the tree overrides: on a receiver (a node's update only on a
    name typed by a class whose update is overridden), or on this inside a method of a class; a
    qualified call (Base::update) is not virtual."""
    hooks = callables.virtual_hooks
    if not hooks:
        return
    taken = {(pos, call.split("(")[0].split(".")[-1]) for pos, _, call, _ in found}
    typed = set(callables.hook_receivers)
    if callables.hook_classes:
        typed |= typed_names(code, sorted(callables.hook_classes))
    for m in re.finditer(r"(?<![\w~])(%s)\s*\(" % "|".join(sorted(hooks)), code):
        name = m.group(1)
        before = code[max(0, m.start() - 300) : m.start()].rstrip()
        if before.endswith("::") or is_declaration(code, m.start()):
            continue
        if before.endswith(".") or before.endswith("->"):
            r = receiver_before(code, len(before.rstrip(".->").rstrip()) + max(0, m.start() - 300))
            if not r or r in receivers or r.endswith("()"):
                continue
            if name == "update" and r not in typed:
                continue
            pos, call = code.rfind(r, 0, m.start()), "%s.%s" % (r, name)
        else:
            k = bisect.bisect_right([sp[0] for sp in spans], m.start()) - 1
            if k < 0 or m.start() >= spans[k][1]:
                continue
            owner = spans[k][2].split("::")
            if len(owner) < 2 or name == "update" and owner[-2] not in callables.hook_classes:
                continue
            pos, call = m.start(), "this." + name
        if (pos, name) not in taken and (m.start(), name) not in taken:
            add(pos, call, "virtual")


def target_sites(code, callables, add):
    """A target's setValue and getValue called on a name typed by a class that declares them
    virtual (in a header, or in this file and not typed by another class here): the target's
    own code. Not on this, unqualified or qualified (Base::setValue): a class's own."""
    if not callables.target_classes:
        return
    here = typed_names(code, sorted(callables.target_classes))
    others = sorted(callables.class_names - callables.target_classes)
    elsewhere = typed_names(code, others) - here if others else set()
    typed = (callables.target_receivers | here) - elsewhere
    for method in TARGET_CALLS:
        for pos, r in receiver_calls(code, method):
            if r in typed and r != "this":
                add(pos, "%s.%s" % (r, method), "target")


def folders_read(all_folders):
    return [f for f, on in FOLDERS if on or all_folders]


def source_files(root, all_folders=False):
    for folder in folders_read(all_folders):
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for f in sorted(filenames):
                if f.endswith(SOURCE_EXTENSIONS):
                    path = os.path.join(dirpath, f)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def scan(root, all_folders=False):
    codes = {}
    for rel, path in source_files(root, all_folders):
        with open(path, encoding="utf-8", errors="replace") as f:
            codes[rel] = blank_comments_and_literals(f.read())
    spans, classes = {}, {}
    for rel, code in codes.items():
        classes[rel] = []
        spans[rel] = function_spans(code, classes[rel])
    callables = Callables(codes, spans, classes)
    sites = []
    for rel, code in codes.items():
        sites += find_sites(rel, code, spans[rel], callables)
    scan.raw_members = raw_node_members(codes, spans, classes)
    scan.files = set(codes)
    return sites


# ---- Raw pointers to nodes kept in members --------------------------------------------------

# The tree's own links, which the tree keeps up to date itself: (class, member).
TREE_LINKS = {
    ("Node", "parent"),
    ("Node", "m_leavingFrom"),
    ("BatchElem", "batch"),
    ("BatchElem", "next"),
    ("BatchElem", "prev"),
    ("Batch", "first"),
    ("Batch", "m_last"),
}
# The watches and walk scopes themselves, which the node clears or which live for one call:
# (class, member).
GUARD_LINKS = {
    ("LifeGuard", "m_node"),
    ("State", "node"),
    ("NodeChildLoopScope", "m_parent"),
    ("RenderContext", "loopParent"),
    ("ParentMatrix", "parent"),
    ("DeletionWatch", "m_text"),
    # Built for one draw; the draw stops once the batch loses elements (LifeGuard::partsGone).
    ("Submit", "firstElem"),
}
# Members still raw, each to become a watched reference; a name here that is no longer raw fails.
RAW_MEMBERS_LEFT = {
    "dev/libs/r/r2/Filter.h:Filter::node",
    "dev/libs/r/r2/Interact.h:Interact::m_registeredIn",
    "dev/libs/r/r2/NodeAgent.h:NodeAgent::node",
    "dev/libs/r/r2/NodeAgent.h:BatchElemAgent::elem",
    "dev/libs/r/r2/NodeExplorer.h:NodeExplorer::m_node",
    "dev/libs/r/r2/NodeExplorer.h:BatchElemExplorer::m_elem",
    "dev/libs/r/r2/PostFxStack.h:PostFxStack::pyramidScene",
    "dev/libs/r/r2/RenderBuffer.h:RenderBuffer::scene",
    "dev/libs/r/r2/RenderBuffer.h:RenderBuffer::sprite",
    "dev/libs/r/r2/filter/Glow.h:Glow::sourceSprite",
    "dev/libs/r/r2/filter/Glow.h:Glow::glowSprite",
    "dev/libs/r/r2/fx/Part.h:Part::node",
    "dev/libs/r/rd/Console.h:Console::glyphs",
    "dev/libs/r/rd/Console.h:Console::background",
    "dev/libs/r/rd/Console.h:Console::producer",
    "dev/libs/r/rd/Console.h:Console::input",
    "dev/libs/r/rd/Console.h:Console::instance",
    "dev/libs/r/rd/LuaScriptHost.h:Listed::node",
    "dev/libs/r/rd/SubBatchElem.h:ElemLink::m_elem",
    "dev/libs/r/ri18n/RichText.h:PromptRequest::node",
    "dev/libs/r/rui/Button.h:Button::menu",
    "dev/libs/r/rui/Button.h:Button::background",
    "dev/libs/r/rui/Button.h:Button::label",
    "dev/libs/r/rui/Button.h:Button::interact",
    "dev/libs/r/rui/Flow.h:Moving::node",
    "dev/libs/r/rui/InputField.h:InputField::text",
    "dev/libs/r/rui/InputField.h:InputField::background",
    "dev/libs/r/rui/InputField.h:InputField::caret",
    "dev/libs/r/rui/InputField.h:InputField::scissor",
    "dev/libs/r/rui/Menu.h:Menu::blocker",
    "dev/libs/r/rui/Navigation.h:Navigation::owner",
    "game/App_GameState.h:App_GameState::m_scene",
    "game/BulMan.h:BulMan::batch",
    "game/Entity.h:Entity::spr",
    "game/Game.h:Game::root",
    "game/Game.h:Game::viewport",
    "game/Game.h:Game::scene",
    "game/Game.h:Game::map",
    "game/Game.h:Game::hud",
    "game/Game.h:Game::player",
    "game/Map.h:Map::background",
    "game/UI.h:UI::hpText",
}
# A member declared as a pointer to a class: Type* name; Type* name = value; with qualifiers.
POINTER_MEMBER = re.compile(
    r"(?:^|(?<=[;{}]))\s*(?:(?:public|protected|private)\s*:\s*)?(?:(?:static|mutable|inline)\s+)*(?:const\s+)?"
    r"((?:[A-Za-z_]\w*\s*::\s*)*)([A-Za-z_]\w*)\s*(?:const\s*)?\*\s*(?:const\s+)?([A-Za-z_]\w*)\s*(?:=[^;{}()]*)?;"
)
OWN_NAMESPACES = ("r2", "rd", "rui", "r3", "ri18n", "rs")


def node_classes_of(classes):
    """The classes of nodes (Node and every class deriving from it) and of elements (BatchElem and
    its kinds)."""
    bases = {}
    for file_classes in classes.values():
        for _, _, name, parents in file_classes:
            bases.setdefault(name, set()).update(parents)

    def descendants(root):
        found = {root}
        grew = True
        while grew:
            grew = False
            for c, ps in bases.items():
                if c not in found and ps & found:
                    found.add(c)
                    grew = True
        return found

    return descendants("Node"), descendants("BatchElem")


def raw_node_members(codes, spans, classes):
    """(file, line, class, member, type, is element) of every class member that is a raw pointer to a
    node or an element, outside the tree's own links."""
    nodes, elems = node_classes_of(classes)
    found = []
    for rel, code in sorted(codes.items()):
        for m in POINTER_MEMBER.finditer(code):
            qualifier, type_name, member = re.sub(r"\s+", "", m.group(1)), m.group(2), m.group(3)
            if type_name not in nodes and type_name not in elems:
                continue
            # A class of that name in another library is none of ours.
            if qualifier and qualifier.rstrip(":").split("::")[-1] not in OWN_NAMESPACES:
                continue
            pos = m.start(2)
            cls = class_at(classes[rel], pos)
            if cls is None or not outside_bodies(spans[rel], pos):
                continue
            if (cls.split("::")[-1], member) in TREE_LINKS | GUARD_LINKS:
                continue
            line = code.count("\n", 0, pos) + 1
            found.append((rel, line, cls, member, type_name, type_name in elems))
    return found


def raw_member_errors(raw_members, files):
    errors, seen = [], set()
    for rel, line, cls, member, type_name, elem in raw_members:
        key = "%s:%s::%s" % (rel, cls, member)
        seen.add(key)
        if key in RAW_MEMBERS_LEFT:
            continue
        errors.append(
            "%s:%d: %s::%s is a raw %s* kept outside the tree's links: hold an r2::%s<%s> (null once it ends)"
            % (rel, line, cls, member, type_name, "ElemRef" if elem else "NodeRef", type_name)
        )
    for key in sorted(RAW_MEMBERS_LEFT - seen):
        if key.partition(":")[0] in files:
            errors.append("%s is no raw pointer to a node any more: take it off RAW_MEMBERS_LEFT" % key)
    return errors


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
    parser.add_argument(
        "--all-folders", action="store_true", help="read every folder of FOLDERS, also those switched off"
    )
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)

    sites = scan(root, args.all_folders)
    read = tuple(f.rstrip("/") + "/" for f in folders_read(args.all_folders))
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
    waiting = [r for r in rows if not r[1]["file"].startswith(read)]
    rows = [r for r in rows if r[1]["file"].startswith(read)]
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
    raw_folders = tuple(f.rstrip("/") + "/" for f, on in RAW_CALL_FOLDERS if on)
    for key, s in sorted(found.items()):
        if s.kind == "raw" and s.file.startswith(raw_folders) and s.file not in RAW_CALL_EXEMPT:
            errors.append(
                "%s:%d: %s calls %s in place, a raw callable that outlives the call: %s"
                % (s.file, s.lines[0], s.function, s.call, RAW_CALL_FIX)
            )
    for key, s in sorted(found.items()):
        if key not in listed:
            errors.append(
                "%s:%d: call-out not in the inventory: %s calls %s (%s)"
                % (s.file, s.lines[0], s.function, s.call, s.kind)
            )
    errors += raw_member_errors(scan.raw_members, scan.files)
    for e in errors:
        print("call-out check: " + e)
    summary = "call-out check: %d sites, %d rows" % (len(found), len(rows))
    if waiting:
        summary += " (%d more rows of folders not read)" % len(waiting)
    if todo:
        summary += ", %d with test TODO" % todo
    print(summary + (", %d problems" % len(errors) if errors else ", all listed and covered"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
