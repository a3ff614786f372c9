#!/usr/bin/python3
"""Walks the administrator portal in headless chromium as an administrator would: the refused
logons, the logon, every page of the menu, the console messages, a daily report in its own tab,
a saved report's download, the server selector. Prints what it saw (one "key value" line each)
and saves screenshots.

Usage: admin_portal_check.py BASE_URL ADMIN PASSWORD OTHER_ADMIN OTHER_PASSWORD LOCKED_ADMIN
       OTHER_SERVER SCREENSHOT_PREFIX PROFILE_DIR DOWNLOAD_DIR
"""
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait


def main():
    base, admin, password, other, other_pw, locked, other_server, prefix, profile, downloads = sys.argv[1:11]
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,900", "--user-data-dir=" + profile):
        opts.add_argument(a)
    opts.add_experimental_option("prefs", {"download.default_directory": downloads,
                                           "download.prompt_for_download": False})
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_page_load_timeout(120)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})

    def css(sel):
        return driver.find_elements(By.CSS_SELECTOR, sel)

    def logon(name, pw):
        driver.get(base)
        driver.find_element(By.NAME, "user").send_keys(name)
        driver.find_element(By.NAME, "password").send_keys(pw)
        driver.find_element(By.XPATH, "//button[.='Logon']").click()
        return driver.find_element(By.CSS_SELECTOR, "p.status").text if css("p.status") else ""

    try:
        print("wrong password status", logon(admin, password + "x"))
        driver.save_screenshot(prefix + "-logon.png")
        print("unknown status", logon("NOSUCHADMIN", password))
        print("locked status", logon(locked, "whatever"))
        print("blank name status", logon("X Y", password))
        logon(admin, password)
        print("after logon path", driver.execute_script("return location.pathname"))
        print("banner", driver.find_element(By.CSS_SELECTOR, "header.banner").text)
        links = [(a.get_attribute("textContent"), a.get_attribute("href")) for a in css("nav.menu a")]
        print("menu items", len(links))
        for caption, href in links:
            driver.get(href)
            titles = css("h2.title")
            heads = [th.get_attribute("textContent") for th in css("table.grid th")]
            print("page %s | %s | %s | rows %d | errors %d" % (
                caption, titles[0].text if titles else "-", ",".join(heads),
                len(css("main table tbody tr")), len(css("div.error"))))
            if caption in ("Processes running", "Administrative schedule status", "SAN devices", "Datamovers"):
                for td in css("table.grid td")[:60]:
                    if td.text.strip():
                        print("cell %s | %s | %s" % (caption, td.get_attribute("class") or "-",
                                                     td.text.replace("\n", " ")))
                driver.save_screenshot(prefix + "-" + caption.lower().replace(" ", "-") + ".png")
        # Messages: colours, and a client's markup as text.
        driver.get(base + "messages/1")
        print("messages header", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        print("message rows", len(css("table.messages tr")))
        print("scripts in main", len(css("main script")))
        for cls in ("msg-sev-e", "msg-sev-w", "msg-sev-s"):
            cells = css("table.messages td.msg-text." + cls)
            if cells:
                print("message colour", cls, cells[0].value_of_css_property("color"))
        for td in css("table.messages td.msg-text"):
            if "<script>" in td.text:
                print("hostile line shown as text", td.text.strip()[:60])
                break
        print("alert opened", driver.execute_script("return window.__qorvAlert === true"))
        driver.save_screenshot(prefix + "-messages.png")
        driver.get(base + "messages/3")
        print("special header", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        # A daily report opens in a tab of its own, in an opaque origin.
        driver.get(base + "reports/daily")
        print("daily title", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        print("daily links", len(css("table.replist a")))
        driver.save_screenshot(prefix + "-daily.png")
        main_tab = driver.current_window_handle
        css("table.replist a")[0].click()
        WebDriverWait(driver, 30).until(lambda d: len(d.window_handles) == 2)
        driver.switch_to.window([h for h in driver.window_handles if h != main_tab][0])
        WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.ID, "fetch") and
                                        d.find_element(By.ID, "fetch").text != "fetch pending")
        print("report title", driver.title)
        for pid in ("origin", "cookie", "fetch"):
            print("report", driver.find_element(By.ID, pid).text)
        driver.save_screenshot(prefix + "-report.png")
        driver.close()
        driver.switch_to.window(main_tab)
        # A saved PDF downloads.
        driver.get(base + "reports/saved")
        names = [a.text for a in css("table.replist a")]
        print("saved reports", ",".join(names))
        driver.save_screenshot(prefix + "-saved.png")
        for a in css("table.replist a"):
            if a.text.endswith(".pdf"):
                a.click()
                break
        target = os.path.join(downloads, "trend.pdf")
        for _ in range(120):
            if os.path.exists(target):
                break
            time.sleep(0.5)
        print("downloaded", os.path.basename(target), os.path.getsize(target) if os.path.exists(target) else -1)
        # The server selector: to a server where this administrator is known.
        driver.get(base + "messages/2")
        Select(driver.find_element(By.NAME, "server")).select_by_value(other_server)
        WebDriverWait(driver, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "select[name=server]") and
                                        Select(d.find_element(By.NAME, "server")).first_selected_option.text ==
                                        other_server)
        print("after change path", driver.execute_script("return location.pathname"),
              driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        driver.find_element(By.XPATH, "//button[.='Logoff']").click()
        print("after logoff", driver.find_element(By.TAG_NAME, "main").text.splitlines()[0])
        # Another administrator, unknown on the other server: the change is refused.
        logon(other, other_pw)
        driver.get(base + "grid?tag=1")
        Select(driver.find_element(By.NAME, "server")).select_by_value(other_server)
        WebDriverWait(driver, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "div.error"))
        print("refused change", driver.find_element(By.CSS_SELECTOR, "div.error").text)
        print("still on", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        driver.save_screenshot(prefix + "-refused.png")
        blocked = [e["message"] for e in driver.get_log("browser") if "Content Security Policy" in e["message"]]
        print("csp violations", len(blocked))
        for b in blocked[:5]:
            print("csp", b[:200])
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
