#!/usr/bin/env python3
"""The release console in Debian's Chromium, headless, driven by Selenium
through ChromeDriver, against the reference service on loopback with a
test CA. Each case prints PASS or FAIL; the exit code is the failures'.

    console_browser_test.py SERVICE REPO_ROOT [--screenshots DIR]

Chromium is found on PATH (chromium, chromium-browser) or in $CHROMIUM,
ChromeDriver likewise ($CHROMEDRIVER).
"""
import base64
import hashlib
import http.client
import json
import os
import shutil
import signal
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import (JavascriptException, StaleElementReferenceException,
                                        TimeoutException)
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from service_forms import Checks, free_port, signed  # noqa: E402

SERVICE, ROOT = sys.argv[1], sys.argv[2]
SCREENSHOTS = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
STATUS_TOKEN = "status-" + os.urandom(16).hex()
ALICE_TOKEN = "alice-" + os.urandom(16).hex()
# Text of a store's that a page would run, were it not escaped. (A catalogue
# refuses a version that is not a plain name.)
MARKUP_REASON = '<script id="injected-reason">document.title="pwned"</script>'
PHONE = (390, 844)
LAPTOP = (1280, 800)
WAIT = 20  # seconds a browser step may take before it counts as failed
checks = Checks("console_browser_test")
check = checks.check


def found(program, variable):
    path = os.environ.get(variable) or next(
        (shutil.which(name) for name in program if shutil.which(name)), None)
    if not path:
        sys.exit(f"console_browser_test: no {program[0]} on PATH nor in ${variable}")
    return path


class Site:
    """The service's origin, spoken to as a program would."""

    def __init__(self, port, ca):
        self.port = port
        self.origin = f"https://127.0.0.1:{port}"
        self.context = ssl.create_default_context(cafile=ca)

    def request(self, method, path, body="", headers=None):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context,
                                                 timeout=30)
        sent = {"Content-Type": "application/x-www-form-urlencoded"}
        sent.update(headers or {})
        started = time.monotonic()
        connection.request(method, path, body=body.encode(), headers=sent)
        answer = connection.getresponse()
        text = answer.read().decode("utf-8")
        took = time.monotonic() - started
        connection.close()
        return answer.status, dict(answer.getheaders()), text, took

    def report(self, release, outcome, installation, source="1.0.0"):
        status, _, text, _ = self.request(
            "POST", "/client_api/v1/report",
            signed(source, f"&to={release}&packages=client_1.zip:{outcome}&hosts="
                   f"&installation={installation}"))
        assert status == 200, (status, text)

    def offered(self):
        _, _, text, _ = self.request("POST", "/client_api/v1/update", signed("1.0.0"))
        return "client_1.zip" in text


class Run:
    def __init__(self, work):
        self.work = work
        subprocess.run(["bash", f"{ROOT}/scripts/make-test-certs.sh", f"{work}/pki"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.mkdir(f"{work}/packages")
        with open(f"{work}/packages/client_1.zip", "wb") as f:
            f.write(b"PK\x05\x06" + b"\0" * 18)
        with open(f"{work}/credentials", "w") as f:
            f.write("key secret\n")
        with open(f"{work}/status-token", "w") as f:
            f.write(STATUS_TOKEN + "\n")
        with open(f"{work}/console-users", "w") as f:
            f.write("# name and the SHA-256 of the token\n")
            f.write(f"alice {hashlib.sha256(ALICE_TOKEN.encode()).hexdigest()}\n")
        self.catalogue = f"{work}/catalogue.json"
        with open(self.catalogue, "w") as f:
            json.dump({"releases": [
                {"version": "2.0.0", "default": ["client_1.zip"], "rollout": {"percent": 100}},
                # Done with: offered to nobody now, so that a halt of 2.0.0 leaves nothing.
                {"version": "1.5.0", "default": ["client_1.zip"], "rollout": {"percent": 0}}]},
                      f)
        self.store = f"{work}/outcomes.sqlite"
        self.port = free_port()
        self.log = open(f"{work}/service.log", "w")
        self.process = subprocess.Popen(
            [SERVICE, "--cert", f"{work}/pki/server.pem", "--key", f"{work}/pki/server.key",
             "--catalogue", self.catalogue, "--packages", f"{work}/packages",
             "--credentials", f"{work}/credentials", "--port", str(self.port),
             "--store", self.store, "--status-token-file", f"{work}/status-token",
             "--console-users", f"{work}/console-users"],
            stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(400):
            if "listening" in open(f"{work}/service.log").read():
                break
            if self.process.poll() is not None:
                sys.exit("console_browser_test: the service ended: " +
                         open(f"{work}/service.log").read())
            time.sleep(0.05)
        self.site = Site(self.port, f"{work}/pki/ca.pem")

    def status(self, json_form=True):
        output = subprocess.run([SERVICE, "status", "--catalogue", self.catalogue, "--store",
                                 self.store] + (["--json"] if json_form else []),
                                capture_output=True, text=True, check=True).stdout
        return json.loads(output)["releases"] if json_form else output

    def hourly(self, release):
        with sqlite3.connect(self.store) as database:
            return database.execute(
                "SELECT hour, name, count FROM hourly_counts WHERE release = ?",
                (release,)).fetchall()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


def browser(work, server_pem):
    """Chromium that trusts the test server's key, and no other."""
    key = subprocess.run(
        f"openssl x509 -in '{server_pem}' -pubkey -noout | openssl pkey -pubin -outform der |"
        " openssl dgst -sha256 -binary", shell=True, capture_output=True, check=True).stdout
    options = webdriver.ChromeOptions()
    options.binary_location = found(["chromium", "chromium-browser"], "CHROMIUM")
    for flag in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", f"--user-data-dir={work}/profile",
                 "--ignore-certificate-errors-spki-list=" + base64.b64encode(key).decode(),
                 f"--window-size={LAPTOP[0]},{LAPTOP[1]}"]:
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium does not start as root without
    service = DriverService(executable_path=found(["chromedriver"], "CHROMEDRIVER"),
                            log_output=f"{work}/chromedriver.log") \
        if "log_output" in DriverService.__init__.__code__.co_varnames else \
        DriverService(executable_path=found(["chromedriver"], "CHROMEDRIVER"),
                      log_path=f"{work}/chromedriver.log")
    return webdriver.Chrome(service=service, options=options)


def viewport(driver, width, height):
    """The window sized so that the page itself is width x height."""
    driver.set_window_size(width, height)
    inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
    driver.set_window_size(2 * width - inner[0], 2 * height - inner[1])


def wait(driver, condition):
    try:
        return WebDriverWait(driver, WAIT, ignored_exceptions=(
            StaleElementReferenceException, JavascriptException)).until(lambda d: condition(d))
    except TimeoutException:
        return None


# The page replaces its main part every few seconds, so what a check reads
# is read in one script, which no refresh can interrupt.
SNAPSHOT = """
const figures = (root) => Object.fromEntries([...root.querySelectorAll('[data-name]')]
    .map((e) => [e.dataset.name, e.textContent]));
const main = document.getElementById('console');
return {
  refreshed: Number((main && main.dataset.refreshed) || 0),
  user: (document.querySelector('.user') || {}).textContent,
  injected: document.querySelectorAll('#injected-reason').length,
  fleet: Object.fromEntries([...document.querySelectorAll('.fleet tr[data-version]')]
      .map((row) => [row.dataset.version, row.querySelector('[data-name=installations]').textContent])),
  releases: Object.fromEntries([...document.querySelectorAll('section.release')].map((s) => [
    s.dataset.version, {
      heading: s.querySelector('h2').textContent,
      figures: figures(s),
      reasons: Object.fromEntries([...s.querySelectorAll('[data-reason]')]
          .map((e) => [e.dataset.reason, e.textContent])),
      failingInstallations: Object.fromEntries([...s.querySelectorAll('[data-installations-reason]')]
          .map((e) => [e.dataset.installationsReason, e.textContent])),
      reasonTexts: [...s.querySelectorAll('.reason')].map((e) => e.textContent),
      formToken: (s.querySelector('input[name=form_token]') || {}).value,
      bars: Object.fromEntries([...s.querySelectorAll('svg.bars')]
          .filter((svg) => svg.querySelector('rect'))
          .map((svg) => [svg.dataset.series, Object.fromEntries([...svg.querySelectorAll('rect')]
              .map((r) => [String(Number(svg.dataset.firstHour) + 3600 * Number(r.getAttribute('x'))),
                           Number(r.dataset.count)]))])),
    }])),
};
"""


def snapshot(driver):
    return driver.execute_script(SNAPSHOT)


def submit(driver, version, action, percent=None):
    """Presses a release's button, as its user would, in one script."""
    driver.execute_script("""
        const [version, action, percent] = arguments;
        const section = [...document.querySelectorAll('section.release')]
            .find((s) => s.dataset.version === version);
        const form = section.querySelector(`form[action='/console/${action}']`);
        if (percent !== null) { form.querySelector('input[name=percent]').value = percent; }
        form.querySelector('button').click();
    """, version, action, percent)


def rollout(driver, version):
    release = snapshot(driver)["releases"].get(version)
    return release["figures"].get("rollout", "") if release else ""


def stored_bars(rows):
    """The same from the store's hourly counts, as the page means to draw them."""
    expected = {}
    for hour, name, count in rows:
        names = [name] if (name in ("offers", "delta-fell-back")
                           or name.startswith("failed:")) else []
        if name in ("installed", "delta-applied", "delta-fell-back"):
            names.append("installs")
        for series in names:
            expected.setdefault(series, {})
            expected[series][str(hour)] = expected[series].get(str(hour), 0) + count
    return expected


def session_cookie(driver):
    return next((c for c in driver.get_cookies() if c["name"] == "__Host-autoupdate-console"),
                None)


def main():
    work = tempfile.mkdtemp(prefix="console-browser-")
    run = Run(work)
    site = run.site
    driver = None
    try:
        # Reports from installations of 1.0.0: most install 2.0.0, some fail;
        # 1.5.0 is the release before.
        for i in range(7):
            site.report("2.0.0", "installed", f"{i:032x}")
        site.report("2.0.0", "failed:download", f"{100:032x}")
        site.report("2.0.0", "failed:space", f"{101:032x}")
        site.report("2.0.0", "failed:space", f"{102:032x}")
        for i in range(4):
            site.report("1.5.0", "installed", f"{200 + i:032x}")
        site.report("1.5.0", "failed:download", f"{300:032x}")
        for _ in range(5):
            site.offered()
        # A store that another writer filled: a reason that is markup.
        with sqlite3.connect(run.store) as database:
            hour = int(time.time()) // 3600 * 3600
            database.execute("INSERT INTO totals VALUES ('2.0.0', ?, 1)",
                             ("failed:" + MARKUP_REASON,))
            database.execute("INSERT INTO hourly_counts VALUES ('2.0.0', ?, ?, 1)",
                             (hour, "failed:" + MARKUP_REASON))

        driver = browser(work, f"{work}/pki/server.pem")
        driver.get(site.origin + "/console")
        check("without a session, the sign-in page",
              driver.find_elements(By.ID, "token") and not driver.find_elements(
                  By.CSS_SELECTOR, "section.release") and session_cookie(driver) is None)

        driver.find_element(By.ID, "token").send_keys("not-a-token")
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        refused = wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".problem"))
        check("a wrong token: refused, no session",
              refused and "does not sign in" in refused[0].text and session_cookie(driver) is None
              and not driver.find_elements(By.CSS_SELECTOR, "section.release"))

        driver.find_element(By.ID, "token").send_keys(ALICE_TOKEN)
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        signed_in = wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "section.release"))
        cookie = session_cookie(driver)
        check("a named user's token signs in, with an HttpOnly, Secure, SameSite=Strict cookie",
              bool(signed_in) and cookie is not None and cookie.get("httpOnly") and
              cookie.get("secure") and cookie.get("sameSite") == "Strict" and "expiry" in cookie
              and snapshot(driver)["user"] == "alice",
              repr(cookie))

        # Offers reach the store within a second; the page and status read it after.
        wait(driver, lambda d: run.status()[0]["offers"] == 5)
        driver.refresh()
        page = snapshot(driver)
        mismatches = []
        for release in run.status():
            shown = page["releases"].get(release["version"])
            if shown is None:
                mismatches.append(f"{release['version']} not shown")
                continue
            numbers = shown["figures"]
            for name in ("offers", "installs", "delta_fallbacks", "cancels", "reverts",
                         "reports", "failed_reports", "networks", "failing_networks",
                         "delta_bytes_saved"):
                if numbers.get(name) != str(release[name]):
                    mismatches.append(f"{release['version']} {name}: page {numbers.get(name)},"
                                      f" status {release[name]}")
            if numbers.get("rollout") != release["rollout"]:
                mismatches.append(f"{release['version']} rollout {numbers.get('rollout')!r}")
            if shown["reasons"] != {k: str(v) for k, v in release["failures"].items()}:
                mismatches.append(f"{release['version']} failures {shown['reasons']}")
            failing = {k: str(release["failing_installations"].get(k, 0))
                       for k in release["failures"]}
            if shown["failingInstallations"] != failing:
                mismatches.append(f"{release['version']} failing installations"
                                  f" {shown['failingInstallations']}")
        two = page["releases"]["2.0.0"]
        shares = (two["figures"].get("failing-share"), two["figures"].get("failing-share-before"))
        if shares != ("30.0 %", "20.0 %"):
            mismatches.append(f"failing shares {shares}")
        if page["fleet"] != {"2.0.0": "7", "1.5.0": "4", "1.0.0": "4"}:
            mismatches.append(f"fleet {page['fleet']}")
        check("the page's numbers equal status's", not mismatches, "; ".join(mismatches))

        stored = stored_bars(run.hourly("2.0.0"))
        check("the chart's bars equal the store's hourly counts", two["bars"] == stored and
              stored.get("installs") and stored.get("offers"), f"page {two['bars']}, store {stored}")

        check("a reason that contains markup is shown as text",
              MARKUP_REASON in two["reasonTexts"] and page["injected"] == 0)

        before = page["refreshed"]
        site.report("2.0.0", "installed", f"{400:032x}")
        refreshed = wait(driver, lambda d: snapshot(d)["releases"]["2.0.0"]["figures"]
                         .get("installs") == "8")
        check("the page brings a new report in by itself",
              bool(refreshed) and snapshot(driver)["refreshed"] > before)

        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            for name, (width, height) in [("console-1280x800.png", LAPTOP),
                                          ("console-phone.png", PHONE)]:
                viewport(driver, width, height)
                driver.save_screenshot(os.path.join(SCREENSHOTS, name))
        overflow = []
        for width, height in (LAPTOP, PHONE):
            viewport(driver, width, height)
            wide = driver.execute_script(
                "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            if wide > 0:
                overflow.append(f"{width} px wide: {wide} px too wide")
        viewport(driver, *LAPTOP)
        check("readable at 1280x800 and at a phone's width: nothing wider than the window",
              not overflow, "; ".join(overflow))

        form_token = snapshot(driver)["releases"]["2.0.0"]["formToken"]
        key = session_cookie(driver)["value"]
        jar = {"Cookie": f"__Host-autoupdate-console={key}"}
        same = {"Origin": site.origin, **jar}
        refusals = [
            ("no form token", same, "release=2.0.0"),
            ("a wrong form token", same, "release=2.0.0&form_token=" + "0" * 64),
            ("another Origin", {"Origin": "https://elsewhere.example", **jar},
             f"release=2.0.0&form_token={form_token}"),
            ("no Origin", jar, f"release=2.0.0&form_token={form_token}"),
        ]
        codes = {what: site.request("POST", "/console/halt", body, headers)[0]
                 for what, headers, body in refusals}
        # A page of another origin in the browser posts a form at the console.
        driver.get("data:text/html," + urllib.parse.quote(
            f"<form method=post action='{site.origin}/console/halt'>"
            f"<input name=release value=2.0.0><input name=form_token value={form_token}></form>"
            "<script>document.forms[0].submit()</script>"))
        foreign = wait(driver, lambda d: d.current_url.startswith(site.origin) and
                       "refused" in d.page_source)
        check("a POST without the form token, or from another origin: refused",
              set(codes.values()) == {403} and foreign and site.offered() and
              "halted" not in run.status()[0]["rollout"], f"{codes}")

        driver.get(site.origin + "/console")
        submit(driver, "2.0.0", "halt")
        halted = wait(driver, lambda d: "halted by hand" in rollout(d, "2.0.0"))
        text = run.status(json_form=False)
        check("a halt from the page: nothing offered, and status says halted by hand, by alice",
              bool(halted) and not site.offered() and
              "release 2.0.0: halted by hand at 100 %, by alice at" in text, text)

        submit(driver, "2.0.0", "percent", "25")
        set_by_hand = wait(driver, lambda d: "25 %" in rollout(d, "2.0.0"))
        submit(driver, "2.0.0", "resume")
        resumed = wait(driver, lambda d: "resumed by hand" in rollout(d, "2.0.0"))
        check("the percentage and the resume from the page, in force at once",
              bool(set_by_hand) and bool(resumed) and
              "25 %, resumed by hand by alice" in run.status()[0]["rollout"],
              run.status()[0]["rollout"])

        _, headers, page, _ = site.request("GET", "/console", "", jar)
        policy = headers.get("Content-Security-Policy")
        check("a Content-Security-Policy without inline script, and no inline script",
              "script-src 'self'" in policy and "unsafe-inline" not in policy and
              "default-src 'none'" in policy and "<script>" not in page and
              page.count("<script") == page.count("<script src=\"/console/assets/"))

        driver.execute_script("document.querySelector(\"form[action='/console/sign-out'] button\").click()")
        wait(driver, lambda d: d.find_elements(By.ID, "token"))
        check("signing out ends the session, in the browser and for its cookie",
              session_cookie(driver) is None and
              site.request("GET", "/console/view", "", jar)[0] == 401)

        def signed_in(token):
            """The cookie header of a new session of token's, and its form token."""
            _, headers, _, _ = site.request("POST", "/console/sign-in", f"token={token}",
                                            {"Origin": site.origin})
            key = headers.get("Set-Cookie", "").split(";")[0].split("=", 1)[-1]
            return ({"Cookie": f"__Host-autoupdate-console={key}", "Origin": site.origin},
                    hashlib.sha256(f"console form {key}".encode()).hexdigest())

        looker, looker_form = signed_in(STATUS_TOKEN)
        _, _, looked, _ = site.request("GET", "/console", "", looker)
        rollout_before = run.status()[0]["rollout"]
        refused, _, _, _ = site.request("POST", "/console/halt",
                                        f"release=2.0.0&form_token={looker_form}", looker)
        check("the status token signs in to look: no rollout forms, and a halt is refused",
              'class="release"' in looked and 'action="/console/halt"' not in looked and
              refused == 403 and run.status()[0]["rollout"] == rollout_before,
              f"halt answered {refused}")

        alice, _ = signed_in(ALICE_TOKEN)
        before = site.request("GET", "/console/view", "", alice)[0]
        with open(f"{work}/console-users", "w") as f:
            f.write("# alice has left\n")
        run.process.send_signal(signal.SIGHUP)
        after = None
        for _ in range(100):
            after = site.request("GET", "/console/view", "", alice)[0]
            if after != 200:
                break
            time.sleep(0.05)
        check("a user removed from the users file is signed out at once, on SIGHUP",
              before == 200 and after == 401 and
              "the session of alice ended" in open(f"{work}/service.log").read(),
              f"before {before}, after {after}")

        # Last: an address that fails too often is kept out for the hour.
        tries = [site.request("POST", "/console/sign-in", "token=wrong",
                              {"Origin": site.origin}) for _ in range(10)]
        codes = [status for status, _, _, _ in tries]
        slowest_first = min(took for status, _, _, took in tries if status == 401)
        status, headers, _, _ = site.request("POST", "/console/sign-in", f"token={ALICE_TOKEN}",
                                             {"Origin": site.origin})
        check("failed sign-ins are slowed, then the address is kept out, the right token too",
              codes.count(401) == 9 and codes[-1] == 429 and slowest_first >= 1.0 and
              status == 429 and "Retry-After" in headers, f"{codes}, {slowest_first:.2f} s")
        status_answer, _, _, _ = site.request("GET", "/status", "",
                                              {"Authorization": f"Bearer {STATUS_TOKEN}"})
        check("the same count keeps the address from /status, the right token too",
              status_answer == 429, f"/status answered {status_answer}")
    finally:
        if driver is not None:
            driver.quit()
        run.stop()
    return checks.verdict(work)


if __name__ == "__main__":
    sys.exit(main())
