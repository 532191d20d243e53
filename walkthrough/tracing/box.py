# SPDX-License-Identifier: MIT
# The box a traced program runs in, made by bubblewrap (bwrap) without root: the system read-only
# (/usr, /etc and the links into /usr), nothing else of the machine's (no home, no checkout), a
# tmpfs of its own as the working directory and /tmp, the run's directory shared (valgrind's
# FIFOs, its XML and log, the program's copy), no network, its own process namespace, which ends
# with everything in it when the tracer ends; and the limits, set by prlimit inside it. run-trace.py
# makes the run's directory and asks whether a box can be made here; the tracer, in gdb, starts
# valgrind with command() and reaches it through enter_command(). Run as a program,
#   box.py enter PID COMMAND...
# runs COMMAND in the process namespace of the box whose first process is PID (vgdb, which
# memcheck's gdbserver checks is alive by its pid, must be in the program's namespace).

import ctypes
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys

# The account the box runs as when the tracer is root: root's processes are exempt from the
# kernel's limit on the number of processes, and nothing of root's is the program's to read.
NOBODY = 65534
# The limits as the settings name them: their environment variables, and prlimit's options.
LIMITS = {
    "memory": ("WORDLIST_WALKTHROUGH_MEMORY", "--as", 1 << 20, "MiB of address space each"),
    "file_size": ("WORDLIST_WALKTHROUGH_FILE_SIZE", "--fsize", 1 << 20, "MiB of files"),
    "processes": ("WORDLIST_WALKTHROUGH_PROCESSES", "--nproc", 1, "processes and threads"),
}
RUN_FILE = "run.json"


def limit_words(name, value):
    """A limit as the trace says it: "512 MiB of address space each
    (WORDLIST_WALKTHROUGH_MEMORY)"."""
    variable, _, _, unit = LIMITS[name]
    return "%d %s (%s)" % (value, unit, variable)


def system_binds():
    """bwrap's options that show the system read-only: /usr and /etc, and each link of the root
    into /usr (or, on a system whose /bin and /lib are directories, those)."""
    options = ["--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"]
    for name in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        path = "/" + name
        if os.path.islink(path):
            options += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            options += ["--ro-bind", path, path]
    return options


def bwrap_options(directory, file_size, variables=()):
    """What the box is: its namespaces, what of the machine it shows, and its environment, which
    holds none of the caller's but the variables given (NAME, VALUE)."""
    environment = ["--clearenv", "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "HOME", "/tmp",
                   "--setenv", "TMPDIR", "/tmp", "--setenv", "LANG", "C.UTF-8"]
    # memcheck's gdbserver and vgdb each name the FIFOs by these, so the box keeps them.
    variables = [(name, os.environ[name]) for name in ("LOGNAME", "USER", "HOST", "HOSTNAME")
                 if name in os.environ] + list(variables)
    for name, value in variables:
        environment += ["--setenv", name, value]
    # The tmpfs holds what the program writes to files: as much as one file may grow, and a
    # mebibyte more, so that a file that outgrows the limit meets it rather than a full disk.
    return (["--unshare-all", "--unshare-user", "--die-with-parent", "--new-session"]
            + system_binds()
            + ["--proc", "/proc", "--dev", "/dev",
               "--size", str(file_size * LIMITS["file_size"][2] + (1 << 20)), "--tmpfs", "/tmp",
               "--bind", directory, directory, "--remount-ro", "/", "--chdir", "/tmp"]
            + environment)


def prlimit_command(limits, boxed):
    """prlimit's command line that sets the limits for what it runs. Outside a box the number of
    processes is not limited: the kernel counts all of the account's processes, not the run's."""
    command = ["prlimit"]
    for name, (_, option, scale, _) in LIMITS.items():
        if boxed or name != "processes":
            command.append("%s=%d" % (option, limits[name] * scale))
    return command + ["--"]


def box_user():
    """The account the box runs as: the caller's, or nobody for the machine's root (uid 0 of the
    first user namespace, which maps all of them to themselves)."""
    if os.geteuid() != 0:
        return None
    with open("/proc/self/uid_map", encoding="utf-8") as uid_map:
        return NOBODY if uid_map.read().split() == ["0", "0", "4294967295"] else None


def probe(settings, directory):
    """None where a box can be made here; otherwise why not, as bwrap says."""
    try:
        run = subprocess.run(
            [settings["bwrap"]] + bwrap_options(directory, settings["file_size"]) + ["--", "true"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, user=box_user(),
            check=False, timeout=30)
    except OSError as error:
        return str(error)
    if run.returncode == 0:
        return None
    said = run.stderr.strip().splitlines()
    return said[-1] if said else "bwrap exited %d" % run.returncode


def prepare(settings, directory, program, boxed):
    """Writes the run's file into its directory, with a copy of the program where it runs in the
    box (the checkout is out of its reach); returns the program's path as the run sees it."""
    helper, python = os.path.abspath(__file__), sys.executable
    if boxed:
        copy = os.path.join(directory, os.path.basename(program))
        shutil.copy2(program, copy)
        os.chmod(copy, 0o755)  # whatever the umask it was built with, for the box's account
        program = copy
        if box_user() is not None:
            os.chown(directory, NOBODY, NOBODY)
            # box.py enter runs as nobody too, from a copy nobody may read (the checkout and
            # root's python may be out of its reach) and the box may not write, beside the run's
            # directory; with Debian's python3.
            os.mkdir(directory + ".enter")
            os.chmod(directory + ".enter", 0o755)
            helper = shutil.copy(helper, directory + ".enter")
            os.chmod(helper, 0o644)
            python = "/usr/bin/python3"
    run = {"boxed": boxed, "bwrap": settings.get("bwrap"), "python": python, "box": helper,
           "program": program, "limits": {name: settings[name] for name in LIMITS}}
    with open(os.path.join(directory, RUN_FILE), "w", encoding="utf-8") as out:
        json.dump(run, out)
    return program


def read_run(directory):
    with open(os.path.join(directory, RUN_FILE), encoding="utf-8") as run:
        return json.load(run)


def command(run, directory, argv, variables, info_fd):
    """The command line that runs argv (valgrind and its arguments) under the run's limits, in the
    box where there is one, with the variables (NAME, VALUE) in its environment; bwrap writes the
    box's first process's pid to info_fd."""
    limited = prlimit_command(run["limits"], run["boxed"]) + argv
    if not run["boxed"]:
        return limited
    return ([run["bwrap"]] + bwrap_options(directory, run["limits"]["file_size"], variables)
            + ["--info-fd", str(info_fd), "--"] + limited)


def enter_command(run, first_pid, argv):
    """The command line that runs argv in the box's process namespace, as the box's account."""
    user = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] \
        if box_user() is not None else []
    return user + [run["python"], "-B", run["box"], "enter", str(first_pid)] + argv


# The run's directory's files for a cut: the processes whose kill ends the run (the box's first, or
# the tool's process group as a negative number) and the program alone (the tool's own process,
# valgrind's or qemu's), and the marks that the run was cut at its time limit and that the tracer
# has taken its last step (nothing is left to cut).
KILLED_BY = "kill.pid"
CUT = "cut"
DONE = "done"
# How long the step gdb is taking at the time limit may take to end before the tool's process is
# killed under it, and gdb to see the program end after that before the whole run is killed.
GRACE_SECONDS = 5


def note_kill(directory, pid, program=None):
    """Notes in the run's directory what kill_noted() kills: pid (a process group as -pid) ends
    the run, program the program alone."""
    with open(os.path.join(directory, KILLED_BY), "w", encoding="utf-8") as noted:
        noted.write("%d\n" % pid + ("%d\n" % program if program is not None else ""))


def mark(directory, name):
    """Marks the run in its directory: CUT or DONE."""
    open(os.path.join(directory, name), "w", encoding="utf-8").close()


def marked(directory, name):
    return os.path.exists(os.path.join(directory, name))


def kill_noted(directory, program_only=False):
    """Ends the run at once from outside gdb, as note_kill() noted: the program alone, where
    asked and known, or the whole run."""
    try:
        with open(os.path.join(directory, KILLED_BY), encoding="utf-8") as noted:
            pids = [int(line) for line in noted]
    except FileNotFoundError:
        return  # no run yet
    try:
        os.kill(pids[-1] if program_only else pids[0], signal.SIGKILL)
    except ProcessLookupError:
        pass  # already ended


def gdb_quoted(argument):
    """An argument as gdb's own command line splits it: the paths may hold spaces."""
    return '"%s"' % str(argument).replace("\\", "\\\\").replace('"', '\\"')


def die_with_parent():
    """In a child about to run a program: the kernel kills it when its parent ends, so that
    nothing of a run outlives the process that started it."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def remove(directory):
    """Removes the run's directory, whatever the program made of what is in it, and the copy of
    box.py beside it."""
    shutil.rmtree(directory + ".enter", ignore_errors=True)
    def writable(function, path, _):
        parent = os.path.dirname(path)
        os.chmod(parent, 0o700)
        if os.path.isdir(path) and not os.path.islink(path):
            os.chmod(path, 0o700)
        function(path)
    shutil.rmtree(directory, onerror=writable)


# ---- box.py enter PID COMMAND... ----

CLONE_NEWUSER = 0x10000000
CLONE_NEWPID = 0x20000000
NS_GET_USERNS = 0xB701  # _IO(0xb7, 0x1): the user namespace that owns a namespace


def enter(first_pid, argv):
    # bwrap puts the box's processes in a user namespace of their own nested in the one that owns
    # the process namespace: the owner is the one to enter, for the right to enter the other.
    libc = ctypes.CDLL(None, use_errno=True)
    pid_namespace = os.open("/proc/%d/ns/pid" % first_pid, os.O_RDONLY)
    owner = fcntl.ioctl(pid_namespace, NS_GET_USERNS)
    for descriptor, kind in ((owner, CLONE_NEWUSER), (pid_namespace, CLONE_NEWPID)):
        if libc.setns(descriptor, kind) != 0:
            sys.exit("walkthrough: cannot enter the box: " + os.strerror(ctypes.get_errno()))
        os.close(descriptor)
    child = os.fork()  # a process namespace is entered by the next child, not the caller
    if child == 0:
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    _, status = os.waitpid(child, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] != "enter":
        sys.exit("walkthrough: usage: box.py enter PID COMMAND...")
    enter(int(sys.argv[2]), sys.argv[3:])
