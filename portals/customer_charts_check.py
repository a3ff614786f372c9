#!/usr/bin/python3
"""Opens the customer portal's charts in headless chromium as a customer would: "Node history"
from the menu for a node with data, the period "7 days", a node without data, and "Session timing
summary" for the node with the timed sessions. Prints what it saw (one "key value" line each) and
saves screenshots. The points of a chart are counted in its picture, fetched again with the
session's cookie.

Usage: customer_charts_check.py BASE_URL USER PASSWORD NODE EMPTY_NODE TIMING_NODE SCREENSHOT_PREFIX PROFILE_DIR
"""
import sys
import re
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait



def main():
    base, user, password, node, empty, timing, prefix, profile = sys.argv[1:9]
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,1000", "--user-data-dir=" + profile):
        opts.add_argument(a)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_page_load_timeout(120)
    driver.set_script_timeout(120)

    def css(sel):
        return driver.find_elements(By.CSS_SELECTOR, sel)

    def pictures_drawn():
        WebDriverWait(driver, 120).until(
            lambda d: all(i.get_attribute("complete") == "true" for i in css("div.charts img")))
        return [i for i in css("div.charts img") if int(i.get_attribute("naturalWidth") or 0) > 0]

    def counts(fills):
        # Each picture fetched again with the browser's session cookie.
        cookie = "; ".join("%s=%s" % (c["name"], c["value"]) for c in driver.get_cookies())
        out = []
        for i in css("div.charts img"):
            req = urllib.request.Request(i.get_attribute("src"), headers={"Cookie": cookie})
            text = urllib.request.urlopen(req, timeout=120).read().decode()
            # Squares filled in each colour: a path of a colour may hold several.
            out.append([sum(d.count("M") for d in re.findall(r'style="fill:' + re.escape(f) + r'" d="([^"]*)"', text))
                        for f in fills])
        return out

    def points():
        return ",".join(str(c[0]) for c in counts(["rgb(0%,0%,100%)"]))

    def choose(name, value):
        old = driver.current_url
        select = Select(driver.find_element(By.NAME, name))
        if select.first_selected_option.get_attribute("value") == value:
            return
        select.select_by_value(value)
        WebDriverWait(driver, 60).until(lambda d: d.current_url != old)

    try:
        driver.get(base)
        driver.find_element(By.NAME, "user").send_keys(user)
        driver.find_element(By.NAME, "password").send_keys(password)
        driver.find_element(By.XPATH, "//button[.='Logon']").click()
        WebDriverWait(driver, 60).until(lambda d: "/home" in d.current_url)
        link = [a for a in css("nav.menu a") if a.get_attribute("textContent") == "Node history"][0]
        driver.get(link.get_attribute("href"))
        choose("node", node)
        drawn = pictures_drawn()
        print("history title", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        size = {"%sx%s" % (i.get_attribute("naturalWidth"), i.get_attribute("naturalHeight")) for i in drawn}
        print("history pictures", len(css("div.charts img")), "drawn", len(drawn), "size", ",".join(sorted(size)))
        print("history alts", ",".join(i.get_attribute("alt") for i in css("div.charts img")))
        print("history points", points())
        driver.save_screenshot(prefix + "-history.png")
        choose("period", "6")
        pictures_drawn()
        print("7 days url", driver.current_url.split("&")[-1])
        print("7 days title", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        print("7 days points", points())
        driver.save_screenshot(prefix + "-7days.png")
        choose("node", empty)
        pictures_drawn()
        print("empty title", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        print("empty points", points())
        driver.save_screenshot(prefix + "-empty.png")

        link = [a for a in css("nav.menu a") if a.get_attribute("textContent") == "Session timing summary"][0]
        driver.get(link.get_attribute("href"))
        choose("node", timing)
        drawn = pictures_drawn()
        print("sessions title", driver.find_element(By.CSS_SELECTOR, "img.chart").get_attribute("alt")[:22])
        print("sessions picture drawn", drawn[0].get_attribute("naturalWidth") if drawn else 0)
        bars = counts(["rgb(0%,100%,0%)", "rgb(100%,100%,0%)", "rgb(100%,0%,0%)"])
        print("sessions bars", bars)
        driver.set_window_size(1400, 1600)
        driver.save_screenshot(prefix + "-sessions.png")
        blocked = [e["message"] for e in driver.get_log("browser") if "Content Security Policy" in e["message"]]
        print("csp violations", len(blocked))
        for b in blocked[:3]:
            print("csp", b)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
