#!/usr/bin/env python3
"""Checks that every German text of the program has an English translation.

Scans the C++ sources (core/ storage/ engine/ remote/ scheduler/ restore/
notify/ ui/ scripting/) for texts passed to fctTranslate(...) or
fctTranslateArgs(...) and texts marked QV_TEXT(...), computes the dictionary
key of each exactly as fctTranslate does, and checks lang/origin.txt and
lang/english.txt:

  - both files have the same number of lines;
  - no key occurs twice in origin.txt (a second occurrence ends the loading of
    the dictionary: every text after it would stay German);
  - no origin line is blank or could never be looked up (leading or trailing
    blanks, a final "..." or ":");
  - every English line keeps the placeholders (%1 ... %n, %Productname%) of
    its German line;
  - every text of the code has its key in origin.txt and a non-empty English
    line.

Qt Designer forms (*.ui) in the same folders are read too: every <string> of
a property or attribute named text, title, windowTitle, toolTip,
placeholderText or statusTip, unless it is marked notr="true" (TranslateForm
passes these captions through fctTranslate when the form loads).

Only the first argument of a call is read, and only when it is made of string
literals (optionally inside QStringLiteral(...), QString(...),
QLatin1String(...)); texts built at run time are not seen. Mark such texts
with QV_TEXT where they are written.

Usage:
  lang-check.py [--root DIR]            report problems; exit 1 when there are any
  lang-check.py --list [--root DIR]     print file:line<TAB>key of every text found
  lang-check.py --add FILE [--root DIR] add translations, then check again

FILE of --add is UTF-8 text, one translation per line: the German text, a
tab, the English text. A German text whose key is missing from origin.txt is
appended to origin.txt and its English text to english.txt; a key that is
present with an empty English line gets the English text in that line.
Nothing is added without an English text, and an English text must keep the
placeholders of the German one.
"""

import argparse
import os
import re
import sys

SCAN_DIRS = ["core", "storage", "engine", "remote", "scheduler", "restore", "notify", "ui", "scripting"]
CALLS = {"fctTranslate", "fctTranslateArgs", "QV_TEXT"}
WRAPPERS = {"QStringLiteral", "QString", "QLatin1String", "QLatin1StringView", "QStringView",
            "QByteArrayLiteral", "fromUtf8", "fromLatin1", "u8"}

# --- The ANSI rule of the language files: a line that is valid UTF-8 with a
# non-ASCII byte is UTF-8, else Windows-1252 (the five bytes Windows-1252
# leaves undefined stand for U+0081 ... U+009D).

_CP1252 = []
for _b in range(256):
    try:
        _CP1252.append(bytes([_b]).decode("cp1252"))
    except UnicodeDecodeError:
        _CP1252.append(chr(_b))


def ansi_decode(raw):
    if any(b >= 0x80 for b in raw):
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            pass
    return "".join(_CP1252[b] for b in raw)


def ansi_encode(text):
    try:
        return text.encode("cp1252")
    except UnicodeEncodeError:
        return text.encode("utf-8")


# --- Keys, as fctTranslate computes them.

def dictionary_key(text):
    t = text.strip(" ")
    t = t.replace("\r\n", "[newline]").replace("\n", "[newline]")
    if t.endswith("..."):
        t = t[:-3]
    elif t.endswith(":"):
        t = t[:-1]
    return t.replace("&", "").strip(" ")


def fold(key):
    return key.lower()


PLACEHOLDER = re.compile(r"%(?:\d+|Productname%)")


def placeholders(text):
    return sorted(PLACEHOLDER.findall(text))


def needs_translation(key):
    """A key with no letter besides placeholders and markers (" - ", "%1",
    "%Productname%") is shown as it is."""
    rest = PLACEHOLDER.sub("", key)
    rest = re.sub(r"\[(newline|tab)\]", "", rest, flags=re.IGNORECASE)
    return any(c.isalpha() for c in rest)


# --- A small C++ tokenizer: enough to find string literals, identifiers and
# brackets, skipping comments and character literals.

SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v",
                  "\\": "\\", "'": "'", '"': '"', "?": "?", "0": "\0"}


def decode_literal(body, wide):
    """C++ escapes of a literal body. Narrow literals are UTF-8 bytes (\\x and
    octal escapes are bytes); wide ones are code points."""
    out = bytearray() if not wide else []
    i = 0

    def put_char(ch):
        if wide:
            out.append(ch)
        else:
            out.extend(ch.encode("utf-8"))

    def put_code(code):
        if wide:
            out.append(chr(code))
        else:
            out.append(code & 0xFF)

    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 >= len(body):
            put_char(c)
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            digits = m.group(0) if m else "0"
            put_code(int(digits, 16))
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            put_code(int(m.group(0), 8))
            i += 1 + len(m.group(0))
        elif e in "uU":
            n = 4 if e == "u" else 8
            digits = body[i + 2:i + 2 + n]
            try:
                put_char(chr(int(digits, 16)))
            except ValueError:
                put_char("?")
            i += 2 + n
        else:
            put_char(SIMPLE_ESCAPES.get(e, e))
            i += 2
    if wide:
        return "".join(out)
    return bytes(out).decode("utf-8", errors="replace")


def tokenize(src):
    """Yields (kind, value, line): kind is 'id', 'str' or 'op'."""
    i, n, line = 0, len(src), 1
    ident = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += src.count("\n", i, j)
            i = j
        elif c.isdigit() or (c == "." and i + 1 < n and src[i + 1].isdigit()):
            m = re.match(r"[0-9A-Za-z_.']+", src[i:])  # digit separators included
            i += len(m.group(0))
        elif c == "_" or c.isalpha():
            m = ident.match(src, i)
            word = m.group(0)
            j = m.end()
            if j < n and src[j] in "\"'" and word in ("u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR"):
                if src[j] == "'":
                    i = skip_char_literal(src, j)
                    continue
                value, j2, lines = read_string(src, j, raw=word.endswith("R"), wide=word in ("u", "U", "L", "uR", "UR", "LR"))
                yield ("str", value, line)
                line += lines
                i = j2
            else:
                yield ("id", word, line)
                i = j
        elif c == '"':
            value, j, lines = read_string(src, i, raw=False, wide=False)
            yield ("str", value, line)
            line += lines
            i = j
        elif c == "'":
            i = skip_char_literal(src, i)
        else:
            yield ("op", c, line)
            i += 1


def skip_char_literal(src, i):
    j = i + 1
    while j < len(src) and src[j] != "'" and src[j] != "\n":
        j += 2 if src[j] == "\\" else 1
    return j + 1


def read_string(src, i, raw, wide):
    """src[i] is the opening quote. Returns (text, end, line breaks inside)."""
    n = len(src)
    if raw:
        open_paren = src.find("(", i + 1)
        delim = src[i + 1:open_paren]
        close = ")" + delim + '"'
        j = src.find(close, open_paren + 1)
        if j < 0:
            j = n
        text = src[open_paren + 1:j]
        end = min(n, j + len(close))
    else:
        j = i + 1
        while j < n and src[j] != '"' and src[j] != "\n":
            j += 2 if src[j] == "\\" else 1
        text = decode_literal(src[i + 1:j], wide)
        end = j + 1
    # User-defined literal suffix ("..."_s).
    m = re.match(r"[A-Za-z_][A-Za-z0-9_]*", src[end:])
    if m:
        end += len(m.group(0))
    return text, end, src.count("\n", i, end)


def first_argument_text(tokens, start):
    """tokens[start] is the '(' of a call. Returns the text of the first
    argument when it is made of string literals only, else None."""
    depth = 0
    parts = []
    literal_only = True
    k = start
    while k < len(tokens):
        kind, value, _ = tokens[k]
        if kind == "op" and value in "([{":
            depth += 1
        elif kind == "op" and value in ")]}":
            depth -= 1
            if depth == 0:
                break
        elif kind == "op" and value == "," and depth == 1:
            break
        elif kind == "str":
            parts.append(value)
        elif kind == "id" and value in WRAPPERS:
            pass
        elif kind == "op" and value == ":":
            pass  # QString::fromUtf8
        else:
            literal_only = False
        k += 1
    if literal_only and parts:
        return "".join(parts)
    return None


def scan_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        src = f.read()
    tokens = list(tokenize(src))
    found = []
    for k, (kind, value, line) in enumerate(tokens):
        if kind == "id" and value in CALLS and k + 1 < len(tokens) and tokens[k + 1][:2] == ("op", "("):
            # Declarations and calls with a computed text have no literal first argument.
            text = first_argument_text(tokens, k + 1)
            if text is not None:
                found.append((line, text))
    return found


UI_PROPERTIES = {"text", "title", "windowTitle", "toolTip", "placeholderText", "statusTip"}


def scan_ui_file(path):
    """Captions of a Designer form, with the line of each."""
    import xml.etree.ElementTree as ET
    found = []
    with open(path, encoding="utf-8") as f:
        source = f.read()
    try:
        root = ET.fromstring(source)
    except ET.ParseError as e:
        return [(0, None, f"cannot be read: {e}")]
    # ElementTree keeps no line numbers: find each caption's line by its text.
    lines = source.split("\n")
    for holder in root.iter():
        if holder.tag not in ("property", "attribute") or holder.get("name") not in UI_PROPERTIES:
            continue
        s = holder.find("string")
        if s is None or s.get("notr") == "true" or not (s.text or "").strip():
            continue
        escaped = s.text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        line = next((i + 1 for i, l in enumerate(lines) if escaped in l or s.text in l), 0)
        found.append((line, s.text, None))
    return found


def scan_sources(root):
    texts = []  # (relative path, line, text)
    for d in SCAN_DIRS:
        base = os.path.join(root, d)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                if name.endswith((".cpp", ".h")):
                    for line, text in scan_file(path):
                        texts.append((os.path.relpath(path, root), line, text))
                elif name.endswith(".ui"):
                    for line, text, error in scan_ui_file(path):
                        if error:
                            texts.append((os.path.relpath(path, root), line, None))
                            print(f"{os.path.relpath(path, root)}: {error}", file=sys.stderr)
                        else:
                            texts.append((os.path.relpath(path, root), line, text))
    return texts


# --- The language files.

class LanguageFile:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            data = f.read()
        self.utf16 = data.startswith(b"\xff\xfe")
        if self.utf16:
            text = data[2:].decode("utf-16-le", errors="replace")
            self.newline = "\r\n" if "\r\n" in text else "\n"
            pieces = text.split("\n")
            self.raw = None
        else:
            self.newline = "\r\n" if b"\r\n" in data else "\n"
            pieces = data.split(b"\n")
        if pieces and pieces[-1] in ("", b""):
            pieces = pieces[:-1]
        pieces = [p[:-1] if p.endswith("\r" if self.utf16 else b"\r") else p for p in pieces]
        if self.utf16:
            self.lines = pieces
        else:
            self.raw = pieces
            self.lines = [ansi_decode(p) for p in pieces]

    def set_line(self, index, text):
        self.lines[index] = text
        if not self.utf16:
            self.raw[index] = ansi_encode(text)

    def append(self, text):
        self.lines.append(text)
        if not self.utf16:
            self.raw.append(ansi_encode(text))

    def save(self):
        if self.utf16:
            body = "".join(l + self.newline for l in self.lines)
            data = b"\xff\xfe" + body.encode("utf-16-le")
        else:
            nl = self.newline.encode("ascii")
            data = b"".join(l + nl for l in self.raw)
        tmp = self.path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, self.path)


def build_dictionary(origin):
    """As LoadLanguage: key -> line index, up to the first duplicate key.
    Returns (index, problems)."""
    index = {}
    problems = []
    stopped = False
    for i in range(1, len(origin.lines)):
        line = origin.lines[i]
        key = line.replace("&", "")
        if key == "":
            problems.append(f"{origin.path}:{i + 1}: blank line")
            continue
        if dictionary_key(line) != key:
            problems.append(f"{origin.path}:{i + 1}: \"{line}\" can never be looked up "
                            f"(its key would be \"{dictionary_key(line)}\")")
        f = fold(key)
        if f in index:
            if not stopped:
                problems.append(f"{origin.path}:{i + 1}: \"{line}\" repeats line {index[f] + 1}; "
                                f"loading stops here and every later line stays untranslated")
            else:
                problems.append(f"{origin.path}:{i + 1}: \"{line}\" repeats line {index[f] + 1}")
            stopped = True
            continue
        if not stopped:
            index[f] = i
    return index, problems


def check_files(origin, english):
    problems = []
    if len(origin.lines) != len(english.lines):
        problems.append(f"{origin.path} has {len(origin.lines)} lines, {english.path} has {len(english.lines)}")
    index, dict_problems = build_dictionary(origin)
    problems += dict_problems
    for i in range(1, min(len(origin.lines), len(english.lines))):
        german, translation = origin.lines[i], english.lines[i]
        if translation and placeholders(german) != placeholders(translation):
            problems.append(f"{english.path}:{i + 1}: placeholders {placeholders(translation)} differ from "
                            f"the German {placeholders(german)} of \"{german}\"")
    return index, problems


def translation_of(key, index, english):
    """The English text fctTranslate would use for key, or None."""
    for k in (key, key + "."):
        i = index.get(fold(k))
        if i is not None and i < len(english.lines) and english.lines[i] != "":
            return english.lines[i]
    return None


def check_code(texts, index, english):
    problems = []
    seen = set()
    for path, line, text in texts:
        if text is None:
            problems.append(f"{path}: not a readable Designer form")
            continue
        key = dictionary_key(text)
        if not needs_translation(key) or fold(key) in seen:
            continue
        seen.add(fold(key))
        if translation_of(key, index, english) is None:
            what = "no English line" if fold(key) in index or fold(key + ".") in index else "missing from origin.txt"
            problems.append(f"{path}:{line}: \"{key}\": {what}")
    return problems


def english_for(german, english_text):
    """The English line for a German source text: without the blanks around
    it and without a final "..." or ":" that fctTranslate appends itself."""
    g = german.strip(" ")
    e = english_text.strip(" ")
    if g.endswith("...") and e.endswith("..."):
        e = e[:-3].rstrip(" ")
    elif not g.endswith("...") and g.endswith(":") and e.endswith(":"):
        e = e[:-1].rstrip(" ")
    return e


def add_translations(tsv_path, origin, english):
    """Returns a list of problems; changes the files in memory."""
    problems = []
    if len(origin.lines) != len(english.lines):
        return [f"{origin.path} and {english.path} differ in length: fix that first"]
    index, _ = build_dictionary(origin)
    with open(tsv_path, encoding="utf-8") as f:
        rows = f.read().splitlines()
    for number, row in enumerate(rows, 1):
        if not row.strip() or row.startswith("#"):
            continue
        if "\t" not in row:
            problems.append(f"{tsv_path}:{number}: no tab between German and English")
            continue
        german, english_text = row.split("\t", 1)
        key = dictionary_key(german)
        translation = english_for(german, english_text)
        if not key:
            problems.append(f"{tsv_path}:{number}: empty German text")
            continue
        if not translation or "\t" in translation:
            problems.append(f"{tsv_path}:{number}: \"{key}\": no English text")
            continue
        if placeholders(key) != placeholders(translation):
            problems.append(f"{tsv_path}:{number}: \"{key}\": placeholders {placeholders(translation)} "
                            f"differ from the German {placeholders(key)}")
            continue
        i = index.get(fold(key))
        if i is None:
            origin.append(key)
            english.append(translation)
            index[fold(key)] = len(origin.lines) - 1
            print(f"added: \"{key}\" = \"{translation}\"")
        elif english.lines[i] == "":
            english.set_line(i, translation)
            print(f"translated line {i + 1}: \"{key}\" = \"{translation}\"")
        elif english.lines[i] != translation:
            print(f"kept: \"{key}\" is already \"{english.lines[i]}\" (line {i + 1})")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="source tree (default: the one this script lives in)")
    parser.add_argument("--list", action="store_true", help="print every text found in the code")
    parser.add_argument("--add", metavar="FILE", help="German<TAB>English lines to add")
    args = parser.parse_args()

    texts = scan_sources(args.root)
    if args.list:
        for path, line, text in texts:
            if text is not None:
                print(f"{path}:{line}\t{dictionary_key(text)}")
        return 0

    lang = os.path.join(args.root, "lang")
    try:
        origin = LanguageFile(os.path.join(lang, "origin.txt"))
        english = LanguageFile(os.path.join(lang, "english.txt"))
    except OSError as e:
        print(f"lang-check: {e}", file=sys.stderr)
        return 1

    if args.add:
        try:
            add_problems = add_translations(args.add, origin, english)
        except (OSError, UnicodeDecodeError) as e:
            print(f"lang-check: {e}", file=sys.stderr)
            return 1
        for p in add_problems:
            print(p)
        if add_problems:
            print("lang-check: nothing written", file=sys.stderr)
            return 1
        origin.save()
        english.save()

    index, problems = check_files(origin, english)
    problems += check_code(texts, index, english)
    for p in problems:
        print(p)
    if problems:
        print(f"lang-check: {len(problems)} problem(s); add translations with --add FILE "
              f"(German<TAB>English per line)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
