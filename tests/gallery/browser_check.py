#!/usr/bin/env python3
"""Opens a gallery in headless Chromium and checks it as a visitor would see it.

Usage: browser_check.py SITE_DIR ARTIFACT_DIR

Drives the browser over its DevTools protocol on a pipe (--remote-debugging-pipe: the
browser reads commands on fd 3 and writes replies and events on fd 4, each message JSON
ended by a NUL byte), so no port, network or extra package is needed. For the index page
and one flow page, at desktop width and at 400 px wide: no console error, no uncaught
exception, no failed load; every image loaded (naturalWidth > 0); on the index, choosing
"largest exponent" reorders the cards by that figure. On a flow page the 3D view, in
software WebGL (SwiftShader): its canvas draws the points (lit pixels on its background),
a drag with the mouse turns them (other pixels) and "speed" recolours them; a second
browser without WebGL (--disable-webgl) shows the page's message in its place and keeps
the pictures. Screenshots go to ARTIFACT_DIR.
Exit status 0: all passed; 1: a check failed; 77: no Chromium (the test is skipped).
"""
import base64
import json
import os
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
TIMEOUT = 30  # seconds for any one reply or page load


# WebGL without a GPU: the browser's own software renderer.
SOFTWARE_WEBGL = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"]
NO_WEBGL = ["--disable-webgl", "--disable-3d-apis"]


class Browser:
    def __init__(self, profile, extra_flags):
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--remote-debugging-pipe", "--hide-scrollbars", "--mute-audio"] + extra_flags
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        # The browser's end of the pipes must be fds 3 (commands in) and 4 (replies out).
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def child_fds():
            # Copies first, so that neither target number clobbers the other's source;
            # every other descriptor of ours is close-on-exec.
            commands, replies = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        self.log = open(os.path.join(profile, "chromium.log"), "wb")
        self.process = subprocess.Popen([CHROMIUM] + flags + ["about:blank"], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, preexec_fn=child_fds,
                                        close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data):]
        reply = self.wait(lambda m: m.get("id") == self.next_id)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no reply from the browser")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise RuntimeError("the browser closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def wait(self, matches, timeout=TIMEOUT):
        """The first message that `matches`; events read on the way are kept."""
        for i, m in enumerate(self.events):
            if matches(m):
                return self.events.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            m = self.read_message(deadline)
            if matches(m):
                return m
            if "method" in m:
                self.events.append(m)

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def problems_of(events):
    """The console errors, exceptions and failed loads among the events."""
    found = []
    for e in events:
        method, params = e.get("method"), e.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            found.append("console error: " + " ".join(str(a.get("value", a.get("description"))) for a in params.get("args", [])))
        elif method == "Runtime.exceptionThrown":
            d = params.get("exceptionDetails", {})
            found.append("exception: " + d.get("exception", {}).get("description", d.get("text", "")))
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            found.append(f"log error: {entry.get('text')} {entry.get('url', '')}")
        elif method == "Network.loadingFailed":
            found.append(f"failed load: {params.get('errorText')}")
    return found


def evaluate(browser, expression):
    result = browser.send("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
    if "exceptionDetails" in result:
        raise RuntimeError("script failed: " + json.dumps(result["exceptionDetails"]))
    return result["result"].get("value")


IMAGES = """new Promise(function (done) {
  var images = Array.prototype.slice.call(document.images);
  var wait = images.map(function (img) {
    return img.complete ? Promise.resolve() : new Promise(function (r) { img.onload = img.onerror = r; });
  });
  Promise.all(wait).then(function () {
    done(images.map(function (img) { return [img.getAttribute('src'), img.naturalWidth]; }));
  });
})"""

ORDER = "Array.prototype.map.call(document.querySelectorAll('#cards .card'), function (c) { return [c.getAttribute('data-order'), c.getAttribute('data-lyap')]; })"

# Cards shown with at most 9 terms and a '&' in the code or equations, and the count shown.
FILTER = """(function () {
  var terms = document.getElementById('max-terms'), find = document.getElementById('find');
  terms.value = '9';
  terms.dispatchEvent(new Event('input'));
  find.value = '&';
  find.dispatchEvent(new Event('input'));
  var shown = Array.prototype.filter.call(document.querySelectorAll('#cards .card'), function (c) { return !c.hidden; });
  var cards = document.querySelectorAll('#cards .card');
  var expected = Array.prototype.filter.call(cards, function (c) {
    return parseInt(c.getAttribute('data-terms'), 10) <= 9 && c.getAttribute('data-text').indexOf('&') >= 0;
  }).length;
  return [shown.map(function (c) { return [c.getAttribute('data-terms'), c.getAttribute('data-text')]; }),
          document.getElementById('shown').textContent, cards.length, expected];
})()"""

SORT_BY_EXPONENT = """(function () {
  var s = document.getElementById('sort');
  s.value = 'lyap';
  s.dispatchEvent(new Event('change'));
  return true;
})()"""


# The 3D view's canvas as the page drew it: lit pixels (far from the background) and a
# digest of the pixels, once the points are in and a frame has been drawn.
CANVAS = """new Promise(function (done) {
  var box = document.getElementById('view3d'), waited = 0;
  (function poll() {
    var frames = parseInt(box.getAttribute('data-frames') || '0', 10);
    if (box.getAttribute('data-state') === 'no-webgl' || waited > 15000 ||
        (box.getAttribute('data-state') === 'drawn' && frames > (window.framesSeen || 0))) {
      window.framesSeen = frames;
      var canvas = box.querySelector('canvas'), copy = document.createElement('canvas');
      copy.width = canvas.width; copy.height = canvas.height;
      var c = copy.getContext('2d');
      c.drawImage(canvas, 0, 0);
      var data = c.getImageData(0, 0, copy.width, copy.height).data, lit = 0, digest = 0;
      for (var i = 0; i < data.length; i += 4) {
        if (data[i] + data[i + 1] + data[i + 2] > 3 * 40) ++lit;
        digest = (digest * 31 + data[i] * 7 + data[i + 1] * 3 + data[i + 2]) % 1000000007;
      }
      var r = canvas.getBoundingClientRect();
      done({state: box.getAttribute('data-state'), frames: frames, lit: lit, pixels: data.length / 4,
            digest: digest, x: r.left + r.width / 2, y: r.top + r.height / 2});
      return;
    }
    waited += 50;
    setTimeout(poll, 50);
  })();
})"""

FALLBACK = """(function () {
  var box = document.getElementById('view3d'), message = box.querySelector('.no-webgl');
  return [box.getAttribute('data-state'), message.hidden ? '' : message.textContent,
          box.querySelector('canvas').hidden, document.querySelectorAll('.views img').length];
})()"""


def drag(browser, x, y, dx, dy):
    """A mouse drag from (x, y) by (dx, dy) in steps, as a hand makes it."""
    browser.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
    browser.send("Input.dispatchMouseEvent", {"type": "mousePressed", "x": x, "y": y, "button": "left", "buttons": 1, "clickCount": 1})
    for k in range(1, 11):
        browser.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x + dx * k / 10, "y": y + dy * k / 10,
                                                   "button": "left", "buttons": 1})
    browser.send("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": x + dx, "y": y + dy, "button": "left", "buttons": 0, "clickCount": 1})


def check_view(browser, where, failures):
    """The 3D view draws, turns under a drag and recolours by speed."""
    evaluate(browser, "window.framesSeen = 0")
    first = evaluate(browser, CANVAS)
    if first["state"] != "drawn":
        failures.append(f"{where}: the 3D view did not draw (state {first['state']})")
        return
    if first["lit"] < first["pixels"] // 500:
        failures.append(f"{where}: the 3D view's canvas is blank ({first['lit']} lit pixels of {first['pixels']})")
    drag(browser, first["x"], first["y"], 160, 60)
    turned = evaluate(browser, CANVAS)
    if turned["frames"] <= first["frames"] or turned["digest"] == first["digest"]:
        failures.append(f"{where}: a drag did not change the 3D view (frames {first['frames']} -> {turned['frames']})")
    if turned["lit"] < turned["pixels"] // 500:
        failures.append(f"{where}: the 3D view is blank after a drag")
    evaluate(browser, "document.querySelector('button[data-colour=speed]').click()")
    recoloured = evaluate(browser, CANVAS)
    if recoloured["digest"] == turned["digest"]:
        failures.append(f"{where}: colouring by speed did not change the 3D view")
    evaluate(browser, "document.querySelector('button[data-colour=depth]').click()")
    evaluate(browser, CANVAS)


def load(browser, url, width, height):
    browser.events.clear()
    browser.send("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
    browser.send("Page.navigate", {"url": url})
    browser.wait(lambda m: m.get("method") == "Page.loadEventFired")


def screenshot(browser, path, width):
    metrics = browser.send("Page.getLayoutMetrics")
    height = min(int(metrics["cssContentSize"]["height"]) + 1, 8000)
    shot = browser.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True,
                                                   "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}})
    pathlib.Path(path).write_bytes(base64.b64decode(shot["data"]))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    site, artifacts = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2])
    if not os.access(CHROMIUM, os.X_OK):
        # scripts/test.sh installs every component and asks that none be missing.
        if os.environ.get("QUADFLOW_ALL_COMPONENTS") == "1":
            print(f"FAILED: needs {CHROMIUM} (Debian package chromium), which scripts/setup.sh installs")
            return 1
        print(f"SKIPPED: needs {CHROMIUM} (Debian package chromium); the gallery was not checked in a browser")
        return 77
    artifacts.mkdir(parents=True, exist_ok=True)
    flow_pages = sorted(p.name for p in site.glob("flow-*.html"))
    pages = [("index", "index.html"), ("case", "case-A.html")] + ([("flow", flow_pages[0])] if flow_pages else [])
    failures = []
    check_pages(site, pages, artifacts, failures)
    check_fallback(site, artifacts, failures)
    for f in failures:
        print("FAIL", f)
    print(f"screenshots in {artifacts}")
    return 1 if failures else 0


def open_browser(extra_flags):
    profile = tempfile.mkdtemp(prefix="quadflow-chromium-")
    browser = Browser(profile, extra_flags)
    target = browser.send("Target.createTarget", {"url": "about:blank"}, session=False)
    attached = browser.send("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True}, session=False)
    browser.session = attached["sessionId"]
    for domain in ("Page", "Runtime", "Log", "Network"):
        browser.send(domain + ".enable")
    return browser, profile


def close_browser(browser, profile):
    browser.close()
    if os.environ.get("KEEP_PROFILE"):
        print("profile", profile)
    else:
        shutil.rmtree(profile, ignore_errors=True)


def settle(browser):
    time.sleep(0.2)  # let late console messages arrive
    try:
        browser.wait(lambda m: False, timeout=0.2)
    except TimeoutError:
        pass


def check_fallback(site, artifacts, failures):
    """Without WebGL the flow page says so where the 3D view would be and keeps its pictures."""
    browser = profile = None
    where = "case-A.html without WebGL"
    try:
        browser, profile = open_browser(NO_WEBGL)
        load(browser, (site / "case-A.html").as_uri(), 1280, 900)
        images = evaluate(browser, IMAGES)
        state, message, canvas_hidden, views = evaluate(browser, FALLBACK)
        if state != "no-webgl" or "no WebGL" not in message or not canvas_hidden:
            failures.append(f"{where}: no message in place of the 3D view (state {state}, message '{message}')")
        if views == 0 or any(not natural for _, natural in images):
            failures.append(f"{where}: the pictures are not shown")
        settle(browser)
        failures += [f"{where}: {p}" for p in problems_of(browser.events)]
        screenshot(browser, artifacts / "case-no-webgl.png", 1280)
    except Exception as e:
        failures.append(f"browser without WebGL: {type(e).__name__}: {e}")
    finally:
        if browser:
            close_browser(browser, profile)


def check_pages(site, pages, artifacts, failures):
    browser = profile = None
    try:
        browser, profile = open_browser(SOFTWARE_WEBGL)
        for width, height, label in ((1280, 900, "desktop"), (400, 860, "phone")):
            for name, page in pages:
                where = f"{page} at {width} px"
                load(browser, (site / page).as_uri(), width, height)
                images = evaluate(browser, IMAGES)
                if not images:
                    failures.append(f"{where}: no image at all")
                for src, natural in images:
                    if not natural:
                        failures.append(f"{where}: image {src} did not load")
                if name == "index":
                    before = evaluate(browser, ORDER)
                    evaluate(browser, SORT_BY_EXPONENT)
                    after = evaluate(browser, ORDER)
                    values = [float(v) for _, v in after]
                    if sorted(values, reverse=True) != values:
                        failures.append(f"{where}: after sorting by the largest exponent the cards are not in its order: {values}")
                    if [o for o, _ in before] == [o for o, _ in after]:
                        failures.append(f"{where}: sorting by the largest exponent did not reorder the cards")
                    if sorted(before) != sorted(after):
                        failures.append(f"{where}: sorting lost or added cards")
                    shown, count, total, expected = evaluate(browser, FILTER)
                    if any(int(t) > 9 or "&" not in text for t, text in shown):
                        failures.append(f"{where}: the filter shows cards it should hide: {shown}")
                    if count != f"{len(shown)} of {total} shown":
                        failures.append(f"{where}: the filter says '{count}' but shows {len(shown)} of {total}")
                    if len(shown) != expected:
                        failures.append(f"{where}: the filter shows {len(shown)} cards, not the {expected} that match")
                    # The screenshot shows the page as it opens.
                    load(browser, (site / page).as_uri(), width, height)
                    evaluate(browser, IMAGES)
                # Case A's points fill its view; a found flow may settle on an equilibrium (a dot).
                if name == "case":
                    check_view(browser, where, failures)
                wide = evaluate(browser, "document.documentElement.scrollWidth")
                if wide > width:
                    failures.append(f"{where}: the page is {wide} px wide, wider than the window")
                settle(browser)
                failures += [f"{where}: {p}" for p in problems_of(browser.events)]
                screenshot(browser, artifacts / f"{name}-{label}.png", width)
    except Exception as e:  # a browser that does not answer is a failure, not a crash
        failures.append(f"browser: {type(e).__name__}: {e}")
    finally:
        if browser:
            close_browser(browser, profile)


if __name__ == "__main__":
    sys.exit(main())
