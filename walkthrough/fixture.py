#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Makes a fixture for the walkthrough's tests from the program's source as it is now, with one
# change:
#   fixture.py KIND SOURCE OUTPUT
# markup: the third word is markup, which the page must show as text, and long, so that its
#   characters are stored on the free store rather than in the node;
# six: a sixth word, "six", linked after the fifth as the fifth is after the fourth;
# crash: the program writes through a null pointer as it starts, which the trace must report.

import re
import sys
from pathlib import Path

MARKUP = "</script><img src=x onerror=alert(1)>"


def fail(what):
    sys.exit("fixture.py: %s; change walkthrough/fixture.py to match the program" % what)


def main():
    kind, source, output = sys.argv[1:]
    program = Path(source).read_text(encoding="utf-8")
    if kind == "markup":
        if program.count('"three"') != 1:
            fail('the source does not hold the word "three" once')
        program = program.replace('"three"', '"%s"' % MARKUP)
    elif kind == "six":
        # The statement that makes the fifth node: ANY->LINK = new TYPE("five");
        line = re.compile(r'^( *)(\S+)(->\w+) = new (\w+)\("five"\);$', re.MULTILINE)
        found = list(line.finditer(program))
        if len(found) != 1:
            fail('the source does not make the node for "five" as X->LINK = new T("five");')
        indent, owner, link, kind_of = found[0].groups()
        sixth = '\n%s%s%s%s = new %s("six");' % (indent, owner, link, link, kind_of)
        program = program[: found[0].end()] + sixth + program[found[0].end() :]
    elif kind == "crash":
        start = re.compile(r"^int main\(\)\n\{\n", re.MULTILINE)
        if len(start.findall(program)) != 1:
            fail("the source does not define int main() with its brace on the next line")
        crash = "    *static_cast<volatile int*>(nullptr) = 1;\n"
        program = start.sub("int main()\n{\n" + crash, program)
    else:
        fail("no fixture named " + kind)
    Path(output).parent.mkdir(parents=True, exist_ok=True)
    Path(output).write_text(program, encoding="utf-8")


if __name__ == "__main__":
    main()
