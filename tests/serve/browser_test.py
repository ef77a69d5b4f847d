#!/usr/bin/python3
"""Browser tests of zoprt serve in headless chromium, through chromium-driver and selenium.

Runs the dashboard fixture (three simulated printers, the third with markup in its names),
drives the pages and saves a screenshot of each in the artefact folder. Exits 77 (skipped)
when chromium, its driver or selenium is missing, unless ZO_REQUIRE_PEERS=1, which makes
that a failure.

Usage: browser_test.py FIXTURE ARTEFACT-DIR [unittest arguments]
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77
FIXTURE = None
ARTEFACTS = None
START_FAILURE = None  # why chromium could not start, when it could not


def missing_peers():
    for program in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(program):
            return program + " is not installed"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    return None


def receptacle(supply):
    """Whether the page reads a supply's level as how full it is (waste toner)."""
    if supply.get("class"):
        return supply["class"] == "filled"
    words = supply.get("kind") or supply.get("role") or supply.get("name") or ""
    return "waste" in words.lower()


class Fixture:
    """The dashboard fixture process, with its command channel."""

    def __init__(self, path, *arguments):
        self.process = subprocess.Popen([path, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != "ready":
            raise RuntimeError("the fixture did not start: %r" % line)
        self.base = "http://127.0.0.1:%s" % line[1]

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError("fixture: %s: %s" % (text, answer))

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class DashboardInBrowser(unittest.TestCase):
    FIXTURE_ARGUMENTS = ()

    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        cls.fixture = Fixture(FIXTURE, *cls.FIXTURE_ARGUMENTS)
        cls.profile = tempfile.mkdtemp(prefix="zoprt-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1400,1000",
                     "--user-data-dir=" + cls.profile):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        try:
            cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                          options=options)
        except Exception as error:  # chromium installed but unable to start here
            global START_FAILURE
            START_FAILURE = "chromium did not start: %s" % str(error).splitlines()[0]
            cls.fixture.close()
            shutil.rmtree(cls.profile, ignore_errors=True)
            raise unittest.SkipTest(START_FAILURE)
        cls.driver.set_page_load_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.fixture.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    # --- helpers ---------------------------------------------------------------------------
    def open(self, path):
        self.driver.get(self.fixture.base + path)
        self.wait(lambda: self.text("live") == "live", "the event stream to open")

    def wait(self, condition, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if condition():
                    return
            except Exception:  # an element not there yet
                pass
            time.sleep(0.05)
        self.fail("timed out waiting for " + what)

    def find(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def retry(self, read):
        """Reads from an element that the live page may replace meanwhile."""
        from selenium.common.exceptions import StaleElementReferenceException
        for _ in range(20):
            try:
                return read()
            except StaleElementReferenceException:
                time.sleep(0.02)
        return read()

    def text(self, element_id):
        return self.retry(lambda: self.find(element_id).text)

    def attr(self, element_id, name):
        return self.retry(lambda: self.find(element_id).get_attribute(name))

    def screenshot(self, name):
        self.driver.save_screenshot(os.path.join(ARTEFACTS, name + ".png"))

    def alert_open(self):
        from selenium.common.exceptions import NoAlertPresentException
        try:
            self.driver.switch_to.alert.text
            return True
        except NoAlertPresentException:
            return False

    def no_alert_raised(self):
        from selenium.common.exceptions import NoAlertPresentException
        try:
            alert = self.driver.switch_to.alert
            text = alert.text
            alert.dismiss()
            self.fail("a script from printer data ran: alert(%s)" % text)
        except NoAlertPresentException:
            pass

    def download(self, printer):
        """The bytes of the printer's received setup file, fetched by the page itself."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/api/printers/" + str(printer) + "/setup/file')"
            ".then(r => r.ok ? r.arrayBuffer().then(b => Array.from(new Uint8Array(b))) : null)"
            ".then(done, () => done(null));")

    # --- the tests ---------------------------------------------------------------------------
    def test_printers_page_shows_a_condition_and_its_clearing(self):
        self.open("/")
        self.wait(lambda: self.attr("card-0-state", "data-state") == "ready",
                  "printer 0 ready")
        self.fixture.command("jam 0")
        self.wait(lambda: "paper jam" in self.text("card-0-condition").lower(), "the paper jam")
        # The headline says what is wrong; the alert number is in its tooltip only.
        self.assertNotIn("alert", self.text("card-0-condition"))
        self.assertRegex(self.attr("card-0-condition", "title"), r"^alert \d+, parameter 0x")
        self.assertEqual(self.attr("card-0-state", "data-state"), "stopped")
        self.screenshot("printers-condition")
        self.fixture.command("clear 0")
        self.wait(lambda: self.text("card-0-condition") == "No condition", "the jam to clear")
        self.assertEqual(self.attr("card-0-state", "data-state"), "ready")
        self.screenshot("printers")

    def test_a_panel_button_works(self):
        self.open("/printer/0")
        self.wait(lambda: self.text("panel-line-0").startswith("READY"), "the panel")
        self.find("btn-online").click()
        self.wait(lambda: self.text("panel-line-0").startswith("OFFLINE"), "OFFLINE")
        self.screenshot("printer-panel-offline")
        self.find("btn-online").click()
        self.wait(lambda: self.text("panel-line-0").startswith("READY"), "READY again")
        self.screenshot("printer")

    def test_clone_runs_to_the_end_with_its_progress_bar(self):
        from selenium.webdriver.support.ui import Select
        self.fixture.command("slow 0")
        try:
            self.open("/printer/0")
            self.wait(lambda: len(Select(self.find("clone-target")).options) == 2, "targets")
            Select(self.find("clone-target")).select_by_value("1")
            self.find("setup-clone").click()
            # The page shows what the clone would change and asks to go on.
            self.wait(self.alert_open, "the clone's confirmation")
            alert = self.driver.switch_to.alert
            self.assertIn("settings of printer 1 would change", alert.text)
            alert.accept()
            seen = set()
            bar = self.find("setup-progress")

            def ended():
                value = float(bar.get_attribute("value"))
                seen.add(value)
                return bar.get_attribute("data-result") == "complete"
            self.wait(ended, "the clone to end", timeout=60)
            self.assertEqual(float(bar.get_attribute("value")), float(bar.get_attribute("max")))
            self.assertEqual(float(bar.get_attribute("max")), 140)
            # The bar moved through values between its ends while the clone ran.
            self.assertTrue(any(0 < v < 140 for v in seen), seen)
            self.assertIn("Cloned 70 variables", self.text("setup-message"))
            self.screenshot("printer-clone")
        finally:
            self.fixture.command("fast 0")

    def test_a_cancel_keeps_the_earlier_file(self):
        self.open("/printer/1")
        self.find("setup-receive").click()
        bar = self.find("setup-progress")
        self.wait(lambda: bar.get_attribute("data-result") == "complete", "the first receive")
        self.wait(lambda: self.find("setup-download").is_displayed(), "the download link")
        earlier = self.download(1)
        self.assertTrue(earlier and bytes(earlier[:4]) == b"BIDI", earlier)
        self.fixture.command("slow 1")
        try:
            self.find("setup-receive").click()
            self.wait(lambda: bar.get_attribute("data-result") == "running" and
                      float(bar.get_attribute("value")) > 2, "the second receive to run")
            self.find("setup-cancel").click()
            self.wait(lambda: bar.get_attribute("data-result") == "cancelled", "the cancel")
            self.assertIn("earlier setup file was kept", self.text("setup-message"))
            self.screenshot("printer-cancel")
        finally:
            self.fixture.command("fast 1")
        later = self.download(1)
        self.assertEqual(hashlib.sha256(bytes(later)).hexdigest(),
                         hashlib.sha256(bytes(earlier)).hexdigest())

    def test_printer_history_charts_and_fleet_lists(self):
        from selenium.webdriver.common.by import By
        self.open("/printer/0")
        self.wait(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#chart-supplies polyline"),
                  "the supply levels chart")
        self.wait(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#chart-pages rect"),
                  "the pages per day chart")
        lines = self.driver.find_elements(By.CSS_SELECTOR, "#chart-supplies polyline")
        self.assertEqual(len(lines), 2, "one line per supply")
        bars = self.driver.find_elements(By.CSS_SELECTOR, "#chart-pages rect")
        self.assertEqual(len(bars), 30, "one bar per day")
        self.driver.execute_script(
            "document.getElementById('history-section').scrollIntoView()")
        self.screenshot("printer-history")
        self.open("/")
        listed = lambda element_id, name: any(
            name in e.text for e in self.driver.find_elements(By.ID, element_id))
        self.wait(lambda: listed("runs-out", "SIM2"),
                  "SIM2's toner among the supplies that run out within 14 days")
        self.wait(lambda: listed("most-jammed", "SIM1"), "SIM1 among the most jammed printers")
        # The three seeded jams, and any that the other tests raise on SIM1 of the same
        # dashboard before this one runs.
        jams = re.search(r"(\d+) jams", self.text("most-jammed"))
        self.assertIsNotNone(jams, self.text("most-jammed"))
        self.assertGreaterEqual(int(jams.group(1)), 3)
        self.screenshot("printers-history")
        self.no_alert_raised()

    def test_markup_in_printer_names_shows_as_text(self):
        from selenium.webdriver.common.by import By
        self.open("/")
        self.wait(lambda: "<img src=x onerror=alert(1)>" in self.text("card-2"),
                  "the markup printer's card")
        card = self.text("card-2")
        self.assertIn("<script>alert(2)</script>", card)
        self.assertIn("<i>italic</i> port", card)
        self.no_alert_raised()
        self.screenshot("printers-markup")

        self.open("/printer/2")
        self.wait(lambda: "<b>bold</b>" in self.text("panel"), "the panel text")
        self.find("files-load").click()
        self.wait(lambda: "<script>alert(4)</script>" in self.text("files-body"), "the files")
        self.assertIn("<img/src=x/onerror=alert(5)>", self.text("files-body"))
        self.wait(lambda: "<img src=x onerror=alert(1)>" in self.text("info-detail"), "identity")
        self.assertIn("<svg onload=alert(6)>", self.text("info-detail"))
        self.no_alert_raised()
        # None of it became an element: the only image-free, script-free page is ours.
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "main img"), [])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "main script"), [])
        # The history charts are the page's own SVG (class "chart"); no other may appear.
        for tag in ("b", "i", "svg:not(.chart)"):
            self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "main " + tag), [], tag)
        self.assertEqual(len(self.driver.find_elements(By.TAG_NAME, "script")), 1)
        self.screenshot("printer-markup")

    def test_a_refused_event_stream_is_opened_again_after_its_retry_after(self):
        import socket
        port = int(self.fixture.base.rsplit(":", 1)[1])
        held = []
        try:
            # Every place for a stream taken, the page's own stream is refused (503).
            while len(held) < 300:
                stream = socket.create_connection(("127.0.0.1", port), timeout=10)
                stream.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                if b" 503 " in stream.recv(64):
                    stream.close()
                    break
                held.append(stream)
            self.driver.get(self.fixture.base + "/")
            self.wait(lambda: self.text("live") == "reconnecting", "the refused stream")
        finally:
            for stream in held:
                stream.close()
        # The places of the closed streams come free at their next writes: a few changes.
        for command in ("jam 0", "clear 0", "jam 0", "clear 0"):
            self.fixture.command(command)
            time.sleep(0.4)
        self.wait(lambda: self.text("live") == "live", "the stream to be opened again",
                  timeout=45)


class FleetInBrowser(DashboardInBrowser):
    """A fleet of 50: 48 simulated printers, a few with conditions, one offline, one with
    a bad line in the ports file."""
    FIXTURE_ARGUMENTS = ("--fleet", "50")

    def printers(self):
        import json
        import urllib.request
        with urllib.request.urlopen(self.fixture.base + "/api/printers", timeout=20) as r:
            return json.load(r)["printers"]

    def polled(self):
        return all(p["state"] != "starting" for p in self.printers())

    def visible_cards(self):
        from selenium.webdriver.common.by import By
        return self.retry(lambda: [c.get_attribute("id") for c in
                                   self.driver.find_elements(By.CSS_SELECTOR, "#printers .card")])

    def open_fleet(self):
        self.driver.get(self.fixture.base + "/")
        self.driver.execute_script("window.localStorage.clear();")
        self.open("/")
        self.wait(self.polled, "every printer's first poll", timeout=60)
        self.wait(lambda: self.text("summary-all") == "50", "the summary")

    def test_summary_counts_and_the_misconfigured_port_says_why(self):
        self.open_fleet()
        printers = self.printers()
        attention = sum(p["state"] in ("warning", "stopped") for p in printers)
        self.assertGreater(attention, 0)
        self.wait(lambda: self.text("summary-attention") == str(attention), "attention count")
        self.assertEqual(self.text("summary-offline"), "1")
        self.assertEqual(self.text("summary-misconfigured"), "1")
        broken = next(p for p in printers if p["port"] == "BROKEN")
        self.assertEqual(broken["state"], "misconfigured")
        self.assertEqual(broken["misconfigured"]["line"], 2)
        card = self.text("card-%d" % broken["id"])
        self.assertIn("Misconfigured port", card)
        self.assertIn("Ports file line 2", card)
        self.assertIn("unknown scheme 'nosuch'", card)
        self.assertNotIn("No condition", card)
        gone = next(p for p in printers if p["port"] == "GONE")
        self.assertIn("Offline", self.text("card-%d-condition" % gone["id"]))
        self.driver.set_window_size(1400, 2400)
        try:
            self.screenshot("printers-fleet")
        finally:
            self.driver.set_window_size(1400, 1000)

    def test_every_supply_shows_its_name_and_level(self):
        self.open_fleet()
        named_headlines = 0
        seen = set()  # the kinds of level shown: "full", "unknown", "some remains"
        for p in self.printers():
            # A supply's condition is headlined by the printer's name for the supply.
            c = p["condition"]
            if c and c.get("supply") is not None:
                named = next((s for s in p["supplies"]
                              if s["supply"] == c["supply"] and s["name"]), None)
                word = c.get("condition")
                if word in (None, "none") and named:
                    word = named["condition"]
                if named and word not in (None, "none"):
                    named_headlines += 1
                    self.assertEqual(self.text("card-%d-condition" % p["id"]),
                                     "%s %s" % (named["name"], word), p["port"])
            for k, s in enumerate(p["supplies"]):
                name = s.get("name") or "Supply %d" % (s["supply"] or s["index"])
                prefix = "card-%d-supply-%d" % (p["id"], k + 1)
                label = self.retry(lambda: self.text(prefix + "-name"))
                self.assertIn(name, label, p["port"])
                level = self.text(prefix + "-level")
                unknown = self.retry(lambda: self.find(prefix).get_attribute("data-unknown"))
                if s["percent"] is not None:
                    full = " full" if receptacle(s) else ""
                    if full:
                        seen.add("full")
                    self.assertRegex(level, r"^%d %%%s" % (s["percent"], full), p["port"])
                    self.assertEqual(unknown, "no", p["port"])
                else:
                    # Unknown is its own state: no percentage and no gauge at 0.
                    self.assertNotRegex(level, r"^0 %", p["port"])
                    if s["level"] is None:
                        word = "some remains" if s.get("someRemains") else "unknown"
                        self.assertIn(word, level, p["port"])
                        seen.add(word)
                    self.assertEqual(unknown, "yes", p["port"])
            for t in p["trays"]:
                prefix = "card-%d-tray-%d" % (p["id"], t["source"])
                if t["name"]:
                    self.assertIn(t["name"], self.text(prefix + "-name"), p["port"])
                text = self.text(prefix + "-level")
                if t["level"] is not None and t["maximum"] is not None:
                    self.assertIn("%d / %d sheets" % (t["level"], t["maximum"]), text, p["port"])
                elif t["level"] is None:
                    self.assertIn("level unknown", text, p["port"])
        self.assertGreater(named_headlines, 0, "a printer of the fleet with a low supply")
        self.assertEqual(seen, {"full", "unknown", "some remains"})

    def test_filter_sort_and_the_remembered_table_view(self):
        from selenium.webdriver.support.ui import Select
        self.open_fleet()
        self.find("filter-misconfigured").click()
        self.wait(lambda: len(self.visible_cards()) == 1, "one misconfigured card")
        self.find("filter-misconfigured").click()
        self.wait(lambda: len(self.visible_cards()) == 50, "every card again")
        self.find("printer-search").send_keys("FLEET1")
        self.wait(lambda: len(self.visible_cards()) == 11, "FLEET1 and FLEET10 to FLEET19")
        self.find("printer-search").clear()
        self.find("printer-search").send_keys(" ")  # an input event with an empty search
        self.wait(lambda: len(self.visible_cards()) == 50, "every card after the search")

        self.find("layout-toggle").click()
        self.wait(lambda: self.find("printers-table").is_displayed(), "the table view")
        Select(self.find("printer-sort")).select_by_value("supply")
        printers = self.printers()
        def gauged(p):
            return [s["percent"] for s in p["supplies"]
                    if s["percent"] is not None and not receptacle(s)]
        known = [p for p in printers if gauged(p)]
        lowest = min(known, key=lambda p: min(gauged(p)))
        self.wait(lambda: self.driver.execute_script(
            "return document.querySelector('#printers-rows tr').id") == "row-%d" % lowest["id"],
            "the printer with the lowest supply first")
        self.screenshot("printers-fleet-table")
        # The choice of view survives a reload.
        self.open("/")
        self.wait(lambda: self.find("printers-table").is_displayed(), "the table view again")
        self.assertFalse(self.find("printers").is_displayed())
        self.find("layout-toggle").click()
        self.wait(lambda: self.find("printers").is_displayed(), "the card view")

    def test_a_printers_page_reads_as_words(self):
        printers = self.printers()
        self.open("/printer/0")
        self.wait(lambda: "Make and model" in self.text("info-detail"), "the identity table")
        identity = self.text("identity-table")
        self.assertIn("Zo Network Printer", identity)
        self.assertIn("Interpreters", identity)
        self.assertNotIn("capBit0", identity)
        self.assertNotIn("capabilities.", self.text("info-detail"))
        self.assertTrue(self.find("btn-online").is_displayed())
        self.find("var-load").click()
        self.wait(lambda: "variables" in self.text("var-message"), "the variables")
        section = self.find("variables-section")
        overflow = self.driver.execute_script(
            "const s = arguments[0]; return s.scrollWidth - s.clientWidth;", section)
        self.assertLessEqual(overflow, 0, "the variables table overflows its card")
        self.driver.set_window_size(1400, 2000)
        try:
            self.screenshot("printer-fleet")
        finally:
            self.driver.set_window_size(1400, 1000)
        # A port without a printer offers no panel action it cannot carry out.
        gone = next(p for p in printers if p["port"] == "GONE")
        self.open("/printer/%d" % gone["id"])
        self.wait(lambda: self.attr("card-%d-state" % gone["id"], "data-state") == "unreachable",
                  "the offline card")
        for button in ("btn-online", "btn-menu", "btn-item", "btn-continue", "files-format"):
            self.assertFalse(self.find(button).is_displayed(), button)

    def test_dark_mode_follows_the_system_setting(self):
        self.open_fleet()
        background = "return getComputedStyle(document.body).backgroundColor"
        light = self.driver.execute_script(background)
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        try:
            dark = self.driver.execute_script(background)
            self.assertNotEqual(light, dark)
            # Dark: each of red, green and blue below a quarter.
            self.assertTrue(all(int(c) < 64 for c in dark[dark.index("(") + 1:-1].split(",")[:3]),
                            dark)
            self.screenshot("printers-fleet-dark")
        finally:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        icon = self.driver.execute_script(
            "return document.querySelector('link[rel=icon]').href")
        self.assertTrue(icon.endswith("/assets/favicon.svg"), icon)

    # The tests of the three-printer dashboard are not repeated on the fleet.
    test_printers_page_shows_a_condition_and_its_clearing = None
    test_a_panel_button_works = None
    test_clone_runs_to_the_end_with_its_progress_bar = None
    test_a_cancel_keeps_the_earlier_file = None
    test_markup_in_printer_names_shows_as_text = None
    test_printer_history_charts_and_fleet_lists = None
    test_a_refused_event_stream_is_opened_again_after_its_retry_after = None


def main():
    global FIXTURE, ARTEFACTS
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    FIXTURE, ARTEFACTS = sys.argv[1], sys.argv[2]
    os.makedirs(ARTEFACTS, exist_ok=True)
    reason = missing_peers()
    if reason:
        if os.environ.get("ZO_REQUIRE_PEERS") == "1":
            print("FAILED: " + reason + " (ZO_REQUIRE_PEERS=1)")
            return 1
        print("SKIPPED: " + reason)
        return SKIP
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2).result
    if START_FAILURE:
        if os.environ.get("ZO_REQUIRE_PEERS") == "1":
            print("FAILED: " + START_FAILURE + " (ZO_REQUIRE_PEERS=1)")
            return 1
        print("SKIPPED: " + START_FAILURE)
        return SKIP
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
