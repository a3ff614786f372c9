#!/usr/bin/python3
"""Walks the customer portal in headless chromium as a customer would: a wrong password, the
logon, every page of the menu, the 30-day history and its filter, the VM history, the files of
one node, logoff. Prints what it saw (one "key value" line each) and saves screenshots.

Usage: customer_portal_check.py BASE_URL USER PASSWORD NODE SCHEDULE SCREENSHOT_PREFIX PROFILE_DIR
"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait


def main():
    base, user, password, node, schedule, prefix, profile = sys.argv[1:8]
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,900", "--user-data-dir=" + profile):
        opts.add_argument(a)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_page_load_timeout(120)

    def css(sel):
        return driver.find_elements(By.CSS_SELECTOR, sel)

    def colour(el):
        return el.value_of_css_property("background-color")

    def logon(name, pw):
        driver.get(base)
        driver.find_element(By.NAME, "user").send_keys(name)
        driver.find_element(By.NAME, "password").send_keys(pw)
        driver.find_element(By.XPATH, "//button[.='Logon']").click()

    try:
        logon(user, password + "x")
        print("wrong password status", driver.find_element(By.CSS_SELECTOR, "p.status").text)
        driver.save_screenshot(prefix + "-logon.png")
        logon(user, password)
        print("after logon path", driver.execute_script("return location.pathname"))
        print("banner", driver.find_element(By.CSS_SELECTOR, "header.banner").text)
        links = [(a.get_attribute("textContent"), a.get_attribute("href")) for a in css("nav.menu a")]
        print("menu items", len(links))
        print("separators", len(css("nav.menu li.sep")))
        for caption, href in links:
            driver.get(href)
            titles = css("h2.title")
            heads = [th.get_attribute("textContent") for th in css("table.grid th")]
            tagged = css("table.grid td[class^=tag]")
            line = "page %s | %s | %s | rows %d" % (caption, titles[0].text if titles else "-",
                                                   ",".join(heads), len(css("table.grid tbody tr")))
            if tagged:
                line += " | tag %s %s" % (tagged[0].get_attribute("class"), colour(tagged[0]))
            print(line)
            if caption == "Disk space status":
                driver.save_screenshot(prefix + "-grid.png")
        # The history: coloured cells without text, and the filter.
        driver.get(base + "history")
        print("history title", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        print("history rows", len(css("table.history tr")))
        for cls in ("ev-c", "ev-f", "ev-m", "ev-p", "ev-n"):
            cells = css("table.history td." + cls)
            if cells:
                print("history cell", cls, colour(cells[0]), repr(cells[0].text))
        driver.save_screenshot(prefix + "-history.png")
        Select(driver.find_element(By.NAME, "sched")).select_by_value(schedule)
        WebDriverWait(driver, 60).until(lambda d: "sched=" in d.current_url)
        print("filtered rows", len(css("table.history tr")), "names",
              ",".join(sorted({th.text for th in css("table.history th.name")})))
        driver.get(base + "vmhistory")
        print("vm title", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        print("vm rows", len(css("table.history tr")), "backed up cells", len(css("table.history td.ev-c")))
        driver.save_screenshot(prefix + "-vmhistory.png")
        # One node's files: the selector, and the names as text.
        driver.get(base + "grid?tag=16")
        Select(driver.find_element(By.NAME, "node")).select_by_value(node)
        WebDriverWait(driver, 60).until(lambda d: "node=" in d.current_url)
        cells = [td.text for td in css("table.grid td")]
        print("files of", node, len(cells))
        for c in cells[:6]:
            print("file", c)
        print("images in files page", len(css("main img")))
        driver.save_screenshot(prefix + "-files.png")
        driver.find_element(By.XPATH, "//button[.='Logoff']").click()
        print("after logoff", driver.find_element(By.TAG_NAME, "main").text.splitlines()[0])
        driver.get(base + "history")
        print("old session lands on", driver.execute_script("return location.pathname"))
        blocked = [e["message"] for e in driver.get_log("browser") if "Content Security Policy" in e["message"]]
        print("csp violations", len(blocked))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
