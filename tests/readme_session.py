"""The README's sessions: `$ COMMAND` lines, each followed by what the command prints."""
import os

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")


def section(heading):
    """The text of the README's section under `## heading`, up to the next one."""
    with open(README) as f:
        return f.read().split("## " + heading, 1)[1].split("\n## ", 1)[0]


def steps(session):
    """[command, [lines it prints]] for each `$ ` line of session."""
    found = []
    for line in session.splitlines():
        if line.startswith("$ "):
            found.append([line[2:], []])
        else:
            found[-1][1].append(line)
    return found
