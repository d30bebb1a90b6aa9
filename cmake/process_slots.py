#!/usr/bin/env python3
"""What a class uses of the program comes in through its constructor or with each call, never
through process-wide state (docs/ARCHITECTURE.md, "Conventions").

Run with the source folder as the argument (and, optionally, the file of allowed places). A
production source of main/ (not a test, test support, test data, double or demo file) is listed
where it keeps a function in static storage (a process-wide function slot: `inline static
std::function`, a static `std::function` variable, or one made with `new` behind an accessor),
keeps a neighbours record in static storage, or declares a static setter of neighbours,
services, a catalogue or an account; in the composition root's folder (main/app/program), a
source is listed where it makes an object once behind an accessor (a static pointer made with
`new`), and a source file of the folder itself where a function keeps anything in a `static`
but constant data of a fixed value (a `static constexpr`, or a `static const` table that
makes no object and runs no code: no `new`, `make_shared`, `make_unique` or lambda, no
pointer that is not itself const, no reference, no smart or guarded pointer), or keeps a
variable at namespace scope that is not constant (a `constexpr`, or a `const` one that is no
pointer to mutable data): what the root holds is held by the application and handed on. A function type is `std::function<...>` or a
name the sources give to one (`using Hook = std::function<...>`, a typedef). A constant made from a
lambda is no slot. An allowed place is a line `path: text` of the allow file; the text
must be part of the line found.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

FUNCTION = r"std::function\s*<"
# A name given to a function type (`using Hook = std::function<...>`, or a typedef of one).
ALIAS = [re.compile(r"\busing\s+(\w+)\s*=\s*(const\s+)?" + FUNCTION),
         re.compile(r"\btypedef\s+(const\s+)?" + FUNCTION + r".*>\s*(\w+)\s*;")]


def rules(aliases):
    """The rules, with the function types `aliases` names: (bare names, qualified names)."""
    bare, qualified = aliases
    names = [re.escape(n) for n in sorted(bare)] + [r"(?:[\w:]*::)?" + re.escape(q) for q in sorted(qualified)]
    named = r"(?:(?:[\w:]*::)?\b(?:" + "|".join(names) + r"))\b" if names else r"(?!)"
    # A function type: std::function<...>, or a name given to one.
    kind = r"(?:" + FUNCTION + r"[^;]*?>|" + named + r")"
    return [
        ("a process-wide function slot",
         re.compile(r"\b(inline\s+static|static\s+inline)\s+(const\s+)?(" + FUNCTION + r"|" + named + r"\s*\w+\s*(;|=|\{))")),
        ("a process-wide function slot",
         re.compile(r"\bstatic\s+(const\s+)?" + kind + r"\s*\w+\s*(;|=|\{)")),
        ("a process-wide function slot",
         re.compile(r"\bstatic\s+(const\s+)?(auto|" + kind + r")\s*\*\s*\w+\s*=\s*new\s+" + kind)),
        ("static neighbours",
         re.compile(r"\b(inline\s+static|static\s+inline|static)\s+(const\s+)?([\w:]*::)?\w*Neighbours\w*\s*(<[^>]*>)?\s*\*?\s*\w+\s*(;|=|\{)")),
        ("static neighbours",
         re.compile(r"\bstatic\s+(const\s+)?auto\s*\*\s*\w+\s*=\s*new\s+([\w:]*::)?\w*Neighbours\w*\s*[({;]")),
        ("a static setter",
         re.compile(r"\bstatic\s+void\s+Set\w*(Neighbours|Services|Catalogue|Account)\s*\(")),
    ]


# The composition root's own folder: an object it makes once behind an accessor (a static
# pointer made with `new`, on the line or the next) is process-wide state the root should hold.
ROOT = "main/app/program/"
HELD = ("a process-wide object behind an accessor",
        re.compile(r"\bstatic\s+(const\s+)?[\w:<>, ]*?\s*\*\s*(const\s+)?\w+\s*=\s*(new\b|$)"))

# The root folder's own sources (not its subfolders) keep no state in a function's statics.
LOCAL = "a function-local static in the composition root"
OBJECT_MADE = re.compile(r"\bnew\b|\bmake_shared\b|\bmake_unique\b|\[[^\[\]]*\]\s*(\(|\{|mutable\b|->)")
SHARED_TYPE = re.compile(r"\b(shared_ptr|unique_ptr|weak_ptr|QPointer|QSharedPointer|function)\s*<")


RAW_STRING = re.compile(r'R"([^()\s]{0,16})\(')


def code_only(text):
    """`text` with its comments, strings and character literals blanked (newlines kept)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        word_before = i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")
        raw = RAW_STRING.match(text, i) if c == "R" and not word_before else None
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif raw:
            delim = raw.group(1)
            j = text.find(")" + delim + '"', i)
            j = n if j < 0 else j + len(delim) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c == '"' or (c == "'" and not word_before):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * max(j - i - 2, 0) + (c if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_templates(head):
    """`head` without its `template <...>` parameter lists."""
    while True:
        m = re.search(r"\btemplate\s*<", head)
        if not m:
            return head
        depth, j = 0, m.end() - 1
        while j < len(head):
            depth += {"<": 1, ">": -1}.get(head[j], 0)
            if depth == 0:
                break
            j += 1
        head = head[:m.start()] + head[j + 1:]


def fixed_data(declaration):
    """Whether a `static` declaration (from `static` to its `;`) keeps constant data of a fixed
    value."""
    text = " ".join(declaration.split())
    if re.match(r"static\s+(inline\s+)?(constexpr|constinit\s+const)\b", text):
        return True
    if not re.match(r"static\s+(inline\s+)?const\b", text):
        return False
    head, rest = declarator(text)
    if "&" in head or SHARED_TYPE.search(head) or OBJECT_MADE.search(rest):
        return False
    # A pointer is constant data only when the pointer itself is const.
    if "*" in head and not re.search(r"\*\s*const\b[^*]*$", head):
        return False
    return True


# The keyword, not part of a longer word (`static_cast`, `is_static`).
STATIC = re.compile(r"(?<![\w])static(?![\w])")
# What may stand before a statement after the last `;` or brace: access labels, case labels.
LABELS = re.compile(r"\s*((public|private|protected|default)\s*:\s*|case\b[^;]*?:\s*)*")


def local_statics(text):
    """The `static` declarations of `text` inside a function's body (or a lambda's): (line,
    declaration) of each that keeps more than constant data of a fixed value."""
    code = code_only(text)
    found, stack, start = [], [], 0
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == "{":
            head = skip_templates(code[start:i])
            if re.search(r"\bnamespace\b|\bextern\s+\"", head) and "=" not in head:
                stack.append("namespace")
            elif re.search(r"\b(class|struct|union|enum)\b", head) and not re.search(r"[=(]", head):
                stack.append("class")
            else:
                stack.append("block")
            start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            start = i + 1
        elif c == ";":
            start = i + 1
        elif stack and stack[-1] == "block" and STATIC.match(code, i) and LABELS.fullmatch(code[start:i]):
            # The declaration runs to its `;` outside brackets (a lambda's body may hold others).
            declaration = code[i:statement_end(code, i)]
            if not fixed_data(declaration):
                found.append((code.count("\n", 0, i) + 1, declaration))
        i += 1
    return found


# The root folder's own sources keep no mutable variable at namespace scope either (a file's
# `static`, one in an anonymous namespace, a class's static member defined there): what the root
# holds is held by the application.
SHARED = "a mutable namespace-scope variable in the composition root"
# A declaration that declares no variable by its first word.
NOT_A_VARIABLE = re.compile(r"(using|typedef|template|static_assert|friend|extern|class|struct|union|enum|namespace"
                            r"|return|Q_\w+)\b")
# What only a variable's parenthesized initializer holds: a lambda, a literal, an object made.
INITIALIZER = re.compile(r"\[|\"|'|(?<![\w.])\d|\b(true|false|nullptr|new|make_shared|make_unique|this)\b")


def skip_balanced(code, i):
    """The index after the bracket that closes the one at `i`."""
    depth, n = 0, len(code)
    while i < n:
        depth += {"(": 1, "[": 1, "{": 1, ")": -1, "]": -1, "}": -1}.get(code[i], 0)
        i += 1
        if depth == 0:
            return i
    return n


def statement_end(code, i):
    """The index of the `;` (or unmatched closing bracket) that ends the statement at `i`,
    outside brackets."""
    n = len(code)
    while i < n:
        if code[i] in "([{":
            i = skip_balanced(code, i)
        elif code[i] in ");]}":
            return i
        else:
            i += 1
    return n


def outside_brackets(text):
    """`text` with what its brackets hold blanked (the brackets kept)."""
    out, depth = [], 0
    for ch in text:
        if ch in ")]}":
            depth -= 1
        out.append(ch if depth <= 0 or ch == "\n" else " ")
        if ch in "([{":
            depth += 1
    return "".join(out)


def declarator(text):
    """`text` (a declaration on one line) up to its initializer, outside template arguments."""
    depth = 0
    for at, ch in enumerate(text):
        depth += {"<": 1, ">": -1}.get(ch, 0)
        if depth <= 0 and ch in "=({[":
            return text[:at], text[at:]
    return text, ""


def mutable_variable(declaration):
    """Whether a declaration at namespace scope (to its `;`) declares a variable that is not
    constant."""
    text = " ".join(declaration.split())
    while text.startswith("[["):
        text = text[skip_balanced(text, 0):].strip()
    if not text or NOT_A_VARIABLE.match(text) or re.search(r"\boperator\b", text):
        return False
    head, rest = declarator(text)
    head = head.strip()
    # A type and a name: a macro's call or a lone word is none.
    if not re.search(r"[\w>*&]\s*[*&]?\s+[*&]*\s*[\w:~]+$|[*&]\s*[\w:]+$", head):
        return False
    # A parenthesized list is a function's parameters unless only an initializer holds it.
    if rest.startswith("("):
        inside = rest[1:skip_balanced(rest, 0) - 1]
        if not INITIALIZER.search(inside):
            return False
    if re.search(r"\bconstexpr\b", head):
        return False
    if "*" in head:
        return not re.search(r"\*\s*const\b[^*]*$", head)
    return not re.search(r"\bconst\b", head)


def namespace_variables(text):
    """(line, declaration) of each variable at namespace scope in `text` that is not constant."""
    code = code_only(text)
    found, start, i, n = [], 0, 0, len(code)
    while i < n:
        c = code[i]
        if c in "([":
            i = skip_balanced(code, i)
        elif c == "{":
            head = outside_brackets(skip_templates(code[start:i]))
            if (re.search(r"\bnamespace\b", head) and "=" not in head) or re.search(r"\bextern\s+\"", head):
                i += 1
                start = i
                continue
            kind = re.search(r"\b(class|struct|union|enum)\b", head)
            initializer = not kind and not re.search(r"\boperator\b", head) and (
                "=" in head or (re.search(r"\w\s*$", head) and "(" not in head))
            i = skip_balanced(code, i)
            # A function's body or a type's ends what came before it; an initializer does not.
            if not initializer and not kind:
                start = i
        elif c == "}":
            i += 1
            start = i
        elif c == ";":
            declaration = code[start:i]
            if mutable_variable(declaration):
                at = start + len(declaration) - len(declaration.lstrip())
                found.append((code.count("\n", 0, at) + 1, declaration))
            i += 1
            start = i
        else:
            i += 1
    return found


# A class or struct opened on the line, and a type of its own by a name.
OPENS = re.compile(r"\b(?:class|struct)\s+(\w+)\b[^;{]*\{")
TYPE = re.compile(r"\b(?:class|struct|union|enum(?:\s+class)?)\s+(\w+)\b(?!\s*;)")
# A constant made from a lambda: a fixed function, no slot anything fills.
FIXED = re.compile(r"\bstatic\s+(inline\s+)?const\b[^;=]*=\s*\[")


def aliases(lines):
    """The names the production sources give to function types: the bare names (given outside
    a class, and no class, struct or enum of their own anywhere, as what a use means is not
    known by the name alone) and the names given inside a class, as `Class::Name`."""
    bare, qualified, types = set(), set(), set()
    stack, depth, file = [], 0, None
    for path, _, _, code in lines:
        if path != file:
            stack, depth, file = [], 0, path
        for rule in ALIAS:
            m = rule.search(code)
            if m:
                name = m.group(1) if rule is ALIAS[0] else m.group(m.lastindex)
                if stack:
                    qualified.add(stack[-1][0] + "::" + name)
                bare.add(name)
        types.update(TYPE.findall(code))
        opened = OPENS.search(code)
        for at, ch in enumerate(code):
            if ch == "{":
                depth += 1
                if opened and at == opened.end() - 1:
                    stack.append((opened.group(1), depth))
            elif ch == "}":
                depth -= 1
                while stack and stack[-1][1] > depth:
                    stack.pop()
    return bare - types, qualified


def allowed(path):
    out = []
    if not path or not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or ": " not in line:
                continue
            file, text = line.split(": ", 1)
            out.append((file.strip(), text.strip()))
    return out


def main():
    source = sys.argv[1]
    # The allow file, by its path or relative to the source folder.
    allow = allowed(os.path.join(source, sys.argv[2]) if len(sys.argv) > 2 else "")
    found, seen = [], set()
    lines = list(tree_check.production_lines(source))
    checks = rules(aliases(lines))
    for path, number, line, code in lines:
        for what, rule in checks + ([HELD] if path.startswith(ROOT) else []):
            if not rule.search(code) or FIXED.search(code):
                continue
            if not any(file == path and text in code for file, text in allow):
                found.append(f"{path}:{number}: {what}: {line.strip()}")
            seen.add((path, number))
            break
    # The root folder's own sources, whole: a function's statics.
    texts = {}
    for path, number, line, code in lines:
        if path.startswith(ROOT) and "/" not in path[len(ROOT):] and path.endswith(".cpp"):
            texts.setdefault(path, []).append(line)
    for path, text in texts.items():
        whole = "".join(text)
        for what, places in ((LOCAL, local_statics(whole)), (SHARED, namespace_variables(whole))):
            for number, declaration in places:
                if (path, number) in seen:
                    continue
                seen.add((path, number))
                code = text[number - 1].split("//", 1)[0]
                if not any(file == path and allowed_text in code for file, allowed_text in allow):
                    found.append(f"{path}:{number}: {what}: {text[number - 1].strip()}")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} places keep what a class uses of the program in process-wide state; hand it "
              "through the constructor (a Neighbours record made by main/app/program) or with each call")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
