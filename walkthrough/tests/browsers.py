# SPDX-License-Identifier: MIT
# The browsers the walkthrough's page is tested in, each from Debian's own packages, and what the
# tests ask of each, the same for all:
#   chromium: Chromium through ChromeDriver, by Selenium;
#   firefox: Firefox through WebDriver BiDi, which it speaks itself, by puppeteer-core (Debian has
#     no geckodriver, without which Selenium cannot drive it), in firefox.js;
#   webkit: WebKitGTK's MiniBrowser through WebKitWebDriver, by Selenium, on an Xvfb display.
# Each starts headless (or on a display of its own), in a fresh profile, with an environment of its
# own, in one of the VIEWS. The programs are named by the environment that CTest gives:
# WALKTHROUGH_CHROMIUM, WALKTHROUGH_CHROMEDRIVER, WALKTHROUGH_FIREFOX, WALKTHROUGH_NODE,
# WALKTHROUGH_NODE_MODULES, WALKTHROUGH_WEBKITWEBDRIVER, WALKTHROUGH_MINIBROWSER and
# WALKTHROUGH_XVFB.

import abc
import base64
import json
import os
import select
import subprocess
from collections import namedtuple
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options as WebKitOptions
from selenium.webdriver.webkitgtk.service import Service as WebKitService
from urllib3.exceptions import ReadTimeoutError

# The window's inner size in CSS pixels, the device pixels to one, whether it is a phone's (whose
# browser lays out a page wider than the screen zoomed out), the colour scheme asked for, and
# whether reduced motion is. At 200% zoom a 1280×800 window is 640×400 CSS pixels, two device
# pixels to one.
View = namedtuple("View", "width height scale phone dark still")
VIEWS = {
    "desktop": View(1280, 800, 1, False, False, False),
    "phone": View(390, 844, 3, True, False, False),
    "zoom": View(640, 400, 2, False, False, False),
    "dark": View(1280, 800, 1, False, True, False),
    "still": View(1280, 800, 1, False, False, True),
}

# Each call to a browser has this long: WebKitWebDriver waits for ever on a browser that did not
# start.
TIMEOUT = 60

# The keys the tests press, by their names in the UI Events standard.
KEYS = {"ArrowLeft": Keys.LEFT, "ArrowRight": Keys.RIGHT, "Home": Keys.HOME, "End": Keys.END,
        "Enter": Keys.ENTER, "Tab": Keys.TAB}


def environment(profile):
    """An environment of the browser's own, its home and XDG directories under profile."""
    home = Path(profile) / "home"
    home.mkdir(exist_ok=True)
    return {"HOME": str(home), "PATH": os.defpath, "LANG": "C.UTF-8", "TZ": "UTC",
            "TMPDIR": str(profile), "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_CACHE_HOME": str(home / ".cache"), "XDG_DATA_HOME": str(home / ".local/share")}


class Failure(Exception):
    pass


class Engine(abc.ABC):
    """A browser as the tests drive it, whichever engine it is: name is its name in ENGINES, title
    the name people know it by. It remembers the pages it was asked to open, whose own requests
    are not problems."""

    name = title = None

    def __init__(self):
        self.opened = set()

    def get(self, url):
        """Opens url, and waits for its load."""
        self.opened.add(url.split("#")[0])
        self.open(url)

    def problems(self):
        """What the browser logged at warning or worse, every request but for the pages it
        opened, and a dialog, as far as the engine tells; each told once."""
        return [problem for problem in self.heard()
                if not (problem.startswith("request: ")
                        and problem[len("request: "):].split("#")[0] in self.opened)]

    @abc.abstractmethod
    def open(self, url):
        """Opens url, and waits for its load."""

    @abc.abstractmethod
    def heard(self):
        """What the browser told since it was last asked: "console: ...", "error: ...",
        "request: URL", "dialog: ..."."""

    @abc.abstractmethod
    def script(self, source, *args):
        """Runs source as a function's body with args as its arguments, and returns what it
        returns, the value a promise it returns settles to."""

    @abc.abstractmethod
    def key(self, key):
        """Presses the key named, as a person does."""

    @abc.abstractmethod
    def click(self, button):
        """Clicks the element with the id button, as a person does."""

    @abc.abstractmethod
    def screenshot(self):
        """The view, as a PNG."""

    @abc.abstractmethod
    def quit(self):
        """Ends the browser and all it started."""


class Selenium(Engine):
    """A browser driven through a WebDriver server, by Selenium."""

    def __init__(self, connect):
        """connect makes the driver, with Selenium's timeout set for its connections."""
        super().__init__()
        RemoteConnection.set_timeout(TIMEOUT)  # Selenium's, for every connection it makes
        self.driver = connect()
        self.driver.set_script_timeout(TIMEOUT)

    def open(self, url):
        self.driver.get(url)

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    # Input as a person gives it, through the browser's input events (Selenium's actions, which
    # do not wait on each event as an element's click and send_keys do).
    def key(self, key):
        ActionChains(self.driver, duration=0).send_keys(KEYS[key]).perform()

    def click(self, button):
        element = self.driver.find_element(By.ID, button)
        ActionChains(self.driver, duration=0).click(element).perform()

    def screenshot(self):
        return self.driver.get_screenshot_as_png()

    def dialogs(self):
        try:
            return ["dialog: " + self.driver.switch_to.alert.text]
        except NoAlertPresentException:
            return []


class Chromium(Selenium):
    """Headless Chromium, its view made by its device emulation (a headless window is at least
    500 pixels wide)."""

    name, title = "chromium", "Chromium"

    def __init__(self, profile, view):
        options = webdriver.ChromeOptions()
        options.binary_location = os.environ["WALKTHROUGH_CHROMIUM"]
        for argument in ["--headless", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--user-data-dir=" + str(Path(profile) / "profile")]:
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to run as root in its sandbox
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        # ChromeDriver named, so that Selenium never looks for one to download.
        service = ChromeService(executable_path=os.environ["WALKTHROUGH_CHROMEDRIVER"],
                                env=environment(profile))
        super().__init__(lambda: webdriver.Chrome(service=service, options=options))
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": view.width, "height": view.height, "deviceScaleFactor": view.scale,
            "mobile": view.phone})
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
            {"name": "prefers-color-scheme", "value": "dark" if view.dark else "light"},
            {"name": "prefers-reduced-motion", "value": "reduce" if view.still else ""}]})

    def heard(self):
        """What Chromium logged at warning or worse, the requests made for the pages the tests
        open (not Chromium's own, for its start page), and a dialog open."""
        found = ["console: %s" % entry["message"] for entry in self.driver.get_log("browser")
                 if entry["level"] in ("WARNING", "SEVERE")]
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                params = message["params"]
                if params.get("documentURL", "").split("#")[0] in self.opened:
                    found.append("request: " + params["request"]["url"])
        return found + self.dialogs()

    def quit(self):
        self.driver.quit()


# What WebKit does that the tests would hear of, gathered by the page from the time it is asked
# to: WebKitWebDriver passes on no console, and nothing can listen before the page's own script.
WEBKIT_LISTEN = """
if (!window.walkthroughTestHeard) {
  window.walkthroughTestHeard = [];
  addEventListener("error", (event) => walkthroughTestHeard.push("error: " + event.message));
  document.addEventListener("securitypolicyviolation", (event) => walkthroughTestHeard.push(
    "policy violated: " + event.violatedDirective + " " + event.blockedURI));
}
"""
WEBKIT_HEARD = """
if (!window.walkthroughTestHeard) return [];
const requests = performance.getEntriesByType("resource").map((entry) => "request: " + entry.name);
performance.clearResourceTimings();
return walkthroughTestHeard.splice(0).concat(requests);
"""


class WebKit(Selenium):
    """WebKitGTK's MiniBrowser on an Xvfb display of its own, without its toolbar (as it is full
    screen, with no window manager to make it so), so that its window is its view. Its view is
    at one device pixel to one, and a phone's is only a narrow window."""

    name, title = "webkit", "WebKit"

    def __init__(self, profile, view):
        self.xvfb = self.service = self.driver = None
        self.told = []
        try:
            env = environment(profile)
            env["DISPLAY"] = ":" + self.display(profile)
            # GTK's animations off, which WebKitGTK takes for reduced motion.
            settings = Path(env["XDG_CONFIG_HOME"]) / "gtk-3.0" / "settings.ini"
            settings.parent.mkdir(parents=True, exist_ok=True)
            settings.write_text("[Settings]\ngtk-enable-animations=%d\n" % (not view.still))
            # Nothing written to the profile by a web process that outlives the browser.
            env["MESA_SHADER_CACHE_DISABLE"] = "true"
            options = WebKitOptions()
            options.binary_location = os.environ["WALKTHROUGH_MINIBROWSER"]
            for argument in ["--automation", "--full-screen"] + ["--dark-mode"] * view.dark:
                options.add_argument(argument)
            self.service = WebKitService(
                executable_path=os.environ["WALKTHROUGH_WEBKITWEBDRIVER"], env=env)
            self.service.start()
            try:
                super().__init__(lambda: webdriver.Remote(
                    command_executor=self.service.service_url, options=options))
            except ReadTimeoutError:
                raise Failure("MiniBrowser did not start within %d s" % TIMEOUT) from None
            self.driver.set_window_size(view.width, view.height)
        except BaseException:
            self.quit()
            raise

    def display(self, profile):
        """Starts Xvfb on a display it chooses, and returns the display's number."""
        read, write = os.pipe()
        with open(Path(profile) / "xvfb.log", "wb") as log:
            self.xvfb = subprocess.Popen(
                [os.environ["WALKTHROUGH_XVFB"], "-displayfd", str(write), "-nolisten", "tcp",
                 "-screen", "0", "1920x1200x24"], pass_fds=[write], stdout=log, stderr=log,
                env=environment(profile))
        os.close(write)
        with os.fdopen(read) as said:
            ready, _, _ = select.select([said], [], [], TIMEOUT)
            number = said.readline().strip() if ready else ""
        if not number:
            raise Failure("Xvfb did not start: %s" % (Path(profile) / "xvfb.log").read_text())
        return number

    def open(self, url):
        # What the page open told, kept as another takes its place.
        self.told.extend(self.script(WEBKIT_HEARD) if self.opened else [])
        super().open(url)
        self.script(WEBKIT_LISTEN)

    def heard(self):
        """The pages' errors and policy violations, the requests they made, and a dialog open."""
        told, self.told = self.told + self.script(WEBKIT_HEARD), []
        return told + self.dialogs()

    def quit(self):
        try:
            if self.driver:
                self.driver.quit()
        finally:
            try:
                if self.service:
                    self.service.stop()
            finally:
                if self.xvfb:
                    self.xvfb.terminate()
                    self.xvfb.wait()


class Firefox(Engine):
    """Headless Firefox, driven by puppeteer-core in a Node.js of its own (firefox.js), its view
    made by WebDriver BiDi's viewport (with no phone's layout) and its colour scheme by a
    preference."""

    name, title = "firefox", "Firefox"

    def __init__(self, profile, view):
        super().__init__()
        settings = {
            "firefox": os.environ["WALKTHROUGH_FIREFOX"],
            "profile": str(Path(profile) / "profile"),
            "environment": environment(profile),
            # Content in the dark scheme (0) or the light (1), whatever the system's; motion
            # reduced (1) or not (0).
            "prefs": {"layout.css.prefers-color-scheme.content-override": 0 if view.dark else 1,
                      "ui.prefersReducedMotion": int(view.still)},
            "viewport": {"width": view.width, "height": view.height,
                         "deviceScaleFactor": view.scale},
        }
        self.node = subprocess.Popen(
            [os.environ["WALKTHROUGH_NODE"], str(Path(__file__).with_name("firefox.js")),
             os.environ["WALKTHROUGH_NODE_MODULES"], json.dumps(settings)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment(profile), text=True)
        try:
            self.answer("starting Firefox")
        except BaseException:
            self.node.kill()
            self.node.wait()
            raise

    def answer(self, what):
        # The bridge times each call out itself, within this.
        ready, _, _ = select.select([self.node.stdout], [], [], 2 * TIMEOUT)
        line = self.node.stdout.readline() if ready else ""
        if not line:
            raise Failure("firefox.js gave no answer to %s" % what)
        answer = json.loads(line)
        if "error" in answer:
            raise Failure("firefox.js: " + answer["error"])
        return answer["value"]

    def call(self, command, **arguments):
        self.node.stdin.write(json.dumps(dict(arguments, do=command)) + "\n")
        self.node.stdin.flush()
        return self.answer(command)

    def open(self, url):
        self.call("get", url=url)

    def script(self, source, *args):
        return self.call("script", source=source, args=args)

    def key(self, key):
        self.call("key", key=key)

    def click(self, button):
        self.call("click", id=button)

    def screenshot(self):
        return base64.b64decode(self.call("screenshot"))

    def heard(self):
        """What Firefox logged at warning or worse, its errors (the page's policy violations
        among them), the requests made, and the dialogs opened (and dismissed)."""
        return self.call("problems")

    def quit(self):
        try:
            if self.node.poll() is None:
                self.call("quit")
        finally:
            self.node.stdin.close()
            self.node.wait(TIMEOUT)


# The engines the page is tested in, the one list of them (the tests' and the benchmark's).
ENGINES = {engine.name: engine for engine in (Chromium, Firefox, WebKit)}


def start(engine, profile, view="desktop"):
    """The browser ENGINE, in a fresh profile under the directory profile, in the view named,
    which it is checked to give."""
    browser = ENGINES[engine](profile, VIEWS[view])
    try:
        # On a page laid out to the device's width, as a phone's browser lays out the page.
        browser.get("data:text/html,<meta name=viewport content='width=device-width'>")
        given = browser.script("return [innerWidth, innerHeight, "
                               "matchMedia('(prefers-color-scheme: dark)').matches, "
                               "matchMedia('(prefers-reduced-motion: reduce)').matches]")
        wanted = [VIEWS[view].width, VIEWS[view].height, VIEWS[view].dark, VIEWS[view].still]
        if given != wanted:
            raise Failure("%s gives %r (width, height, dark, still) for the %s view, not %r"
                          % (engine, given, view, wanted))
        browser.problems()  # what that page told is not the case's
    except BaseException:
        browser.quit()
        raise
    return browser
