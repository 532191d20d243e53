# SPDX-License-Identifier: MIT
# Puts the page's sources and a trace together into one self-contained page. The stylesheet and
# the script go inline, the trace as a JSON data block; the page's Content-Security-Policy allows
# that one stylesheet and that one script, by their hashes, and nothing else: no other script,
# style, image, font, frame or connection, from anywhere.

import base64
import hashlib
import json


def digest(source):
    hashed = hashlib.sha256(source.encode("utf-8")).digest()
    return "'sha256-%s'" % base64.b64encode(hashed).decode()


# The page's script, in the order its parts are put together: each uses what those before it
# define, and the last starts the page.
SCRIPTS = ("bytes.js", "architectures.js", "trace.js", "words.js", "draw.js", "arrows.js",
           "teach.js", "page.js")
STYLES = ("page.css", "bytes.css", "architectures.css")


def without_comments(script):
    """The script without its comment lines, which are for those who read its sources (the page
    carries the licence in its own comment): a fifth of its bytes."""
    return "".join(line for line in script.splitlines(True)
                   if not line.lstrip().startswith("//"))


def frames_once(trace):
    """The trace as the page holds it: each frame as the steps record it once, in "frames", and
    each step's frames their indices there, as its objects are; a deep recursion records every
    older frame again at each step, unchanged."""
    frames, numbers, steps = [], {}, []
    for step in trace["steps"]:
        indices = []
        for frame in step["frames"]:
            key = json.dumps(frame, sort_keys=True)
            if key not in numbers:
                numbers[key] = len(frames)
                frames.append(frame)
            indices.append(numbers[key])
        steps.append(dict(step, frames=indices))
    return dict(trace, frames=frames, steps=steps)


def page(page_dir, trace, others=None):
    """The page for trace, from the sources in page_dir; with others, the same program's runs on
    other architectures, by their names, all of them in the page beside each other."""
    style = "".join((page_dir / name).read_text(encoding="utf-8") for name in STYLES)
    script = "\n".join(without_comments((page_dir / name).read_text(encoding="utf-8"))
                       for name in SCRIPTS)
    # In a data block only "<" could end it early (a word such as "</script>"); JSON writes it
    # as an escape, which JSON.parse reads back as the same character.
    trace = frames_once(trace)
    if others:
        trace = {"architectures": dict({trace["architecture"]: trace},
                                       **{name: frames_once(run) for name, run in others.items()})}
    data = json.dumps(trace, separators=(",", ":"), ensure_ascii=False).replace("<", "\\u003c")
    policy = "default-src 'none'; style-src %s; script-src %s; base-uri 'none'; " % (
        digest(style),
        digest(script),
    ) + "form-action 'none'"
    parts = {"policy": policy, "style": style, "script": script, "trace": data}
    template = (page_dir / "page.html").read_text(encoding="utf-8")
    pieces = template.split("{{")
    made = [pieces[0]]
    for piece in pieces[1:]:
        name, rest = piece.split("}}", 1)
        made.append(parts[name] + rest)
    return "".join(made)
