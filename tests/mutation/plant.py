"""Puts one planted fault into a C++ source: the edits of a mutant (run_mutants.py describes the
form), each located in the unchanged text by the definition it names and a token pattern inside
it, or by exact text. Whatever cannot be located exactly once is refused with the place that
was searched."""

import re

PUNCTUATORS = sorted("""... <<= >>= <=> ->* :: -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |=
    ^= ## .* { } [ ] ( ) ; : , . ? ~ ! + - * / % ^ & | = < > #""".split(), key=len, reverse=True)
TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<directive>(?<![^\n])[ \t]*\#(?:\\\n|[^\n])*)
  | (?P<string>(?:u8|[uUL])?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"
              |(?:u8|[uUL])?"(?:\\.|[^"\\\n])*"|(?:u8|[uUL])?'(?:\\.|[^'\\\n])+')
  | (?P<number>\.?\d(?:[eEpP][+-]|'(?=\w)|[\w.])*)
  | (?P<word>[A-Za-z_]\w*)
  | (?P<punct>""" + "|".join(re.escape(p) for p in PUNCTUATORS) + ")", re.S | re.X)
# Words before "(" that never name a function being defined.
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof",
                 "alignas", "decltype", "noexcept", "static_assert", "typeid", "throw",
                 "__attribute__", "__asm__", "asm", "volatile", "new", "delete", "operator"}
# Words before a name that make it no definition's name.
NOT_TYPES = {"return", "case", "goto", "else", "do", "throw", "new", "delete", "using",
             "typedef", "namespace", "operator", "co_return", "co_yield", "sizeof"}
AFTER_PARAMETERS = {"const", "volatile", "override", "final", "mutable", "&", "&&"}
OPEN, CLOSE = "([{", ")]}"
WILDCARD = "..."


class PlantError(RuntimeError):
    pass


class Token:
    __slots__ = ("kind", "text", "start", "end")

    def __init__(self, kind, text, start, end):
        self.kind, self.text, self.start, self.end = kind, text, start, end


def tokenize(text):
    tokens, at = [], 0
    while at < len(text):
        match = TOKEN.match(text, at)
        if not match:
            raise PlantError(f"cannot read the source at offset {at}: {text[at:at + 20]!r}")
        kind = match.lastgroup if match.lastgroup != "delim" else "string"
        if kind not in ("space", "comment", "directive"):
            tokens.append(Token(kind, match.group(), match.start(), match.end()))
        at = match.end()
    return tokens


def partners(tokens):
    """Index of each bracket's partner, both ways."""
    partner, stack = {}, []
    for i, token in enumerate(tokens):
        if token.text in OPEN:
            stack.append(i)
        elif token.text in CLOSE:
            if not stack or OPEN.index(tokens[stack[-1]].text) != CLOSE.index(token.text):
                raise PlantError(f"unbalanced {token.text!r} at offset {token.start}")
            opening = stack.pop()
            partner[opening], partner[i] = i, opening
    if stack:
        raise PlantError(f"unclosed {tokens[stack[-1]].text!r} at offset {tokens[stack[-1]].start}")
    return partner


class Definition:
    """A function (its body) or a variable or enumerator (its initializer), by qualified name
    with anonymous namespaces left out."""

    def __init__(self, kind, name, first, lo, hi):
        self.kind, self.name = kind, name  # name: list of components
        self.first = first                 # the token the definition starts with
        self.lo, self.hi = lo, hi          # the searched tokens: body or initializer

    def title(self):
        return "::".join(self.name)


class ExactText:
    """A file whose edits are all exact texts, which is not read as C++."""

    def __init__(self, file, text):
        self.file, self.text = file, text


class Source:
    def __init__(self, file, text):
        self.file, self.text = file, text
        self.tokens = tokenize(text)
        self.partner = partners(self.tokens)
        self.definitions = list(self._definitions())

    def line(self, index):
        return self.text.count("\n", 0, self.tokens[index].start) + 1

    def where(self, lo, hi):
        return f"lines {self.line(lo)}-{self.line(max(lo, hi - 1))}"

    def _text(self, i):
        return self.tokens[i].text if 0 <= i < len(self.tokens) else ""

    # --- definitions ------------------------------------------------------------------------

    def _definitions(self):
        tokens, scopes, pending = self.tokens, [], None
        i = 0
        while i < len(tokens):
            text = tokens[i].text
            if text == "namespace":
                j = i + 1
                while self._text(j) not in ("{", ";", "="):
                    j += 1
                if self._text(j) == "{":
                    pending = ("namespace", [t.text for t in tokens[i + 1:j] if t.kind == "word"])
                i = j
                continue
            if text in ("class", "struct", "union", "enum") and self._text(i - 1) not in ("<", ","):
                j = i + 1
                while self._text(j) in ("class", "struct") or self._text(j) == "[":
                    j = self.partner.get(j, j) + 1 if self._text(j) == "[" else j + 1
                name = tokens[j].text if tokens[j].kind == "word" else ""
                while self._text(j) not in ("{", ";", "=", "(", ")", ""):
                    j += 1
                if self._text(j) == "{":
                    pending = ("enum" if text == "enum" else "class", [name] if name else [])
                    i = j
                    continue
            if text == "{":
                scopes.append(pending or ("block", []))
                pending = None
            elif text == "}":
                if scopes:
                    scopes.pop()
            elif tokens[i].kind == "word":
                outer = [n for _kind, names in scopes for n in names]
                if scopes and scopes[-1][0] == "enum":
                    if self._text(i - 1) in ("{", ",") and self._text(i + 1) in ("=", ",", "}"):
                        end = self._expression_end(i + 2) if self._text(i + 1) == "=" else i + 1
                        yield Definition("enumerator", outer + [text], i, i + 2, end)
                elif self._text(i + 1) == "(" and text not in NOT_FUNCTIONS:
                    body = self._function_body(i)
                    if body is not None:
                        own = self._qualifiers(i) + [text]
                        yield Definition("function", outer + own, self._start_of(i), body + 1,
                                         self.partner[body])
                        pending = ("function", own)
                        i = body
                        continue
                else:
                    found = self._variable(i)
                    if found is not None:
                        yield Definition("variable", outer + [text], self._start_of(i), *found)
            i += 1

    def _qualifiers(self, i):
        names = []
        while self._text(i - 1) == "::" and i >= 2 and self.tokens[i - 2].kind == "word":
            names.insert(0, self.tokens[i - 2].text)
            i -= 2
        return names

    def _function_body(self, name):
        """The index of the body's "{" when name( ... ) begins a function definition."""
        if self._text(name - 1) in (".", "->"):
            return None
        k = self.partner[name + 1] + 1
        while k < len(self.tokens):
            text = self._text(k)
            if text == "{":
                return k
            if text in AFTER_PARAMETERS:
                k += 1
            elif text in ("noexcept", "throw", "__attribute__", "requires"):
                k += 1
                if self._text(k) == "(":
                    k = self.partner[k] + 1
            elif text == "[" and self._text(k + 1) == "[":
                k = self.partner[k] + 1
            elif text == "->":  # a trailing return type
                k += 1
                while self._text(k) not in ("{", ";", "=", ""):
                    k = self.partner[k] + 1 if self._text(k) in OPEN else k + 1
            elif text == ":":  # a constructor's initializers
                k += 1
                while True:
                    while self._text(k) == "::" or self.tokens[k].kind == "word":
                        k += 1
                    if self._text(k) not in ("(", "{"):
                        return None
                    k = self.partner[k] + 1
                    if self._text(k) != ",":
                        break
                    k += 1
            else:
                return None
        return None

    def _variable(self, i):
        """(lo, hi) of the initializer when the word at i is the name being defined."""
        before = self.tokens[i - 1] if i > 0 else None
        if before is None or not (before.kind == "word" and before.text not in NOT_TYPES
                                  or before.text in (">", "*", "&", "&&")):
            return None
        k = i + 1
        while self._text(k) == "[":
            k = self.partner[k] + 1
        if self._text(k) == "=":
            return k + 1, self._expression_end(k + 1)
        if self._text(k) == "{":
            return k + 1, self.partner[k]
        return None

    def _expression_end(self, k):
        while self._text(k) not in (";", ",", "}", ")", "]", ""):
            k = self.partner[k] + 1 if self._text(k) in OPEN else k + 1
        return k

    def _start_of(self, i):
        """The first token of the declaration that the token at i is part of."""
        while i > 0:
            text = self._text(i - 1)
            if text in (";", "{", "}"):
                break
            if text == ":" and self._text(i - 2) in ("public", "private", "protected"):
                break
            i = self.partner[i - 1] if text in (")", "]") else i - 1
        return i

    def find(self, qualified):
        wanted = [part for part in qualified.split("::") if part]
        found = [d for d in self.definitions if d.name[-len(wanted):] == wanted]
        if len(found) == 1:
            return found[0]
        if not found:
            functions = sorted({d.title() for d in self.definitions if d.kind == "function"})
            raise PlantError(f"{self.file}: no definition of `{qualified}`; the functions it "
                             f"defines: {', '.join(functions)}")
        places = ", ".join(f"{d.title()} (line {self.line(d.first)})" for d in found)
        raise PlantError(f"{self.file}: `{qualified}` names {len(found)} definitions, not one: "
                         f"{places}")

    # --- patterns ---------------------------------------------------------------------------

    def match(self, pattern, lo, hi, scope):
        """The token span [start, end) of the one match of pattern within [lo, hi)."""
        wanted = [t.text for t in tokenize(pattern)]
        if not wanted:
            raise PlantError(f"{self.file}: an empty pattern in {scope}")
        found = []
        for start in range(lo, hi):
            end = self._match_at(wanted, 0, start, hi)
            if end is not None:
                found.append((start, end))
        if len(found) != 1:
            lines = ", ".join(str(self.line(s)) for s, _e in found)
            how = f"{len(found)} times (lines {lines})" if found else "nowhere"
            raise PlantError(f"{self.file}: in {scope}: `{pattern}` matches {how}, not once")
        return found[0]

    def _match_at(self, wanted, w, k, hi):
        while w < len(wanted):
            if wanted[w] == WILDCARD:
                # The shortest run of whole bracketed groups that lets the rest match.
                j = k
                while True:
                    end = self._match_at(wanted, w + 1, j, hi)
                    if end is not None:
                        return end
                    if j >= hi or self._text(j) in CLOSE or self._text(j) == ";":
                        return None
                    j = self.partner[j] + 1 if self._text(j) in OPEN else j + 1
                    if j > hi:
                        return None
            if k >= hi or self.tokens[k].text != wanted[w]:
                return None
            w += 1
            k += 1
        return k

    # --- statements -------------------------------------------------------------------------

    def statements(self, lo, hi):
        """The statements of a body: (start, end, controlled, children), end exclusive;
        controlled: the unbraced body of an if, else, for, while or do."""
        result, i = [], lo
        while i < hi:
            statement, i = self._statement(i, hi)
            result.append(statement)
        return result

    def _statement(self, i, hi):
        text = self._text(i)
        if text == "{":
            end = self.partner[i] + 1
            return (i, end, False, self.statements(i + 1, end - 1)), end
        if text in ("if", "for", "while", "switch"):
            k = i + 1
            if self._text(k) == "constexpr":
                k += 1
            k = self.partner[k] + 1
            children = []
            while True:
                body, k = self._statement(k, hi)
                children.append(self._controlled(body))
                if text != "if" or self._text(k) != "else":
                    break
                k += 1
            return (i, k, False, children), k
        if text == "do":
            body, k = self._statement(i + 1, hi)
            k = self.partner[k + 1] + 2  # while ( ... ) ;
            return (i, k, False, [self._controlled(body)]), k
        k = i
        if text in ("case", "default") or (self.tokens[i].kind == "word"
                                           and self._text(i + 1) == ":"):
            while self._text(k) != ":":
                k += 1
            return (i, k + 1, False, []), k + 1
        while k < hi and self._text(k) != ";":
            k = self.partner[k] + 1 if self._text(k) in OPEN else k + 1
        return (i, min(k + 1, hi), False, []), min(k + 1, hi)

    def _controlled(self, statement):
        start, end, _controlled, children = statement
        return (start, end, self._text(start) != "{", children)

    def statement_around(self, span, lo, hi, scope):
        best = None
        pending = self.statements(lo, hi)
        while pending:
            statement = pending.pop()
            start, end, _controlled, children = statement
            if start <= span[0] and span[1] <= end:
                best = statement
                pending = list(children)
        if best is None:
            raise PlantError(f"{self.file}: in {scope}: the match at line {self.line(span[0])} "
                             f"is in no statement")
        return best

    # --- character ranges -------------------------------------------------------------------

    def chars(self, start, end):
        return self.tokens[start].start, self.tokens[end - 1].end

    def whole_lines(self, begin, end):
        """begin and end widened to whole lines when nothing else shares them (a comment after
        the end goes with it)."""
        line_start = self.text.rfind("\n", 0, begin) + 1
        line_end = self.text.find("\n", end)
        line_end = len(self.text) if line_end < 0 else line_end
        after = self.text[end:line_end].strip()
        if self.text[line_start:begin].strip() == "" and (after == "" or after.startswith("//")):
            return line_start, min(line_end + 1, len(self.text))
        return begin, end

    def indentation(self, at):
        line_start = self.text.rfind("\n", 0, at) + 1
        before = self.text[line_start:at]
        return (line_start, before) if before.strip() == "" else (None, None)


def edit_spans(source, edit, default_in):
    """The (begin, end, replacement) character ranges of one edit."""
    known = {"in", "replace", "with", "delete", "insert_before", "text", "define_before",
             "exact"}
    unknown = set(edit) - known
    if unknown:
        raise PlantError(f"{source.file}: unknown edit keys {sorted(unknown)}")
    if "exact" in edit:  # exact text, anywhere in the file
        count = source.text.count(edit["exact"])
        if count != 1:
            raise PlantError(f"{source.file}: the text to change occurs {count} times, not "
                             f"once: {edit['exact']!r}")
        begin = source.text.index(edit["exact"])
        return [(begin, begin + len(edit["exact"]), edit["with"])]
    name = edit.get("in", default_in)
    if name:
        definition = source.find(name)
        lo, hi = definition.lo, definition.hi
        last = min(definition.hi + 1, len(source.tokens))
        scope = f"`{definition.title()}` ({source.where(definition.first, last)})"
    else:
        definition, lo, hi, scope = None, 0, len(source.tokens), "the file"
    if "replace" in edit:
        begin, end = source.chars(*source.match(edit["replace"], lo, hi, scope))
        if not edit["with"] and source.text[begin - 2:begin - 1].strip() and \
                source.text[begin - 1] == " ":
            begin -= 1  # the space before goes too
        return [(begin, end, edit["with"])]
    if "delete" in edit:
        span = source.match(edit["delete"], lo, hi, scope)
        start, end, controlled, _children = source.statement_around(span, lo, hi, scope)
        begin, finish = source.chars(start, end)
        if controlled:  # the control statement keeps a body
            return [(begin, finish, "{}")]
        return [(*source.whole_lines(begin, finish), "")]
    if "insert_before" in edit:
        span = source.match(edit["insert_before"], lo, hi, scope)
        start, _end, controlled, _children = source.statement_around(span, lo, hi, scope)
        if controlled:
            raise PlantError(f"{source.file}: in {scope}: `{edit['insert_before']}` is the "
                             f"unbraced body of a control statement; name that statement")
        begin = source.tokens[start].start
        line_start, indent = source.indentation(begin)
        if line_start is None:
            return [(begin, begin, edit["text"] + " ")]
        lines = "".join(indent + line + "\n" for line in edit["text"].splitlines())
        return [(line_start, line_start, lines)]
    if "define_before" in edit:
        if definition is None:
            raise PlantError(f"{source.file}: define_before needs the definition it goes "
                             f"before (\"in\")")
        line_start = source.text.rfind("\n", 0, source.tokens[definition.first].start) + 1
        # Above the comment that introduces the definition.
        while line_start > 0:
            previous = source.text.rfind("\n", 0, line_start - 1) + 1
            if not source.text[previous:line_start].lstrip().startswith("//"):
                break
            line_start = previous
        return [(line_start, line_start, edit["define_before"].rstrip("\n") + "\n\n")]
    raise PlantError(f"{source.file}: the edit names no operation: {edit}")


def plant(file, text, mutant):
    """The text with the mutant's edits made, each located in the unchanged text."""
    edits = mutant.get("edits")
    if edits is None:
        edits = [{k: v for k, v in mutant.items() if k not in ("fault", "variation", "file")}]
        default_in = None
    else:
        default_in = mutant.get("in")
    # Exact texts need no reading of the source: so they reach the assembler's files too.
    if all("exact" in edit for edit in edits):
        source = ExactText(file, text)
    else:
        source = Source(file, text)
    spans = []
    for edit in edits:
        spans += edit_spans(source, edit, default_in)
    spans.sort()
    for (_b1, e1, _r1), (b2, _e2, _r2) in zip(spans, spans[1:]):
        if b2 < e1:
            raise PlantError(f"{file}: two edits overlap at line {text.count(chr(10), 0, b2) + 1}")
    for begin, end, replacement in reversed(spans):
        text = text[:begin] + replacement + text[end:]
    return text
