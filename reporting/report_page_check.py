#!/usr/bin/python3
"""Opens a saved daily report in headless chromium, clicks its buttons and prints what it saw.

Usage: report_page_check.py REPORT.htm SCREENSHOT.png [FIRST_SECTION_ID]
"""
import sys

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def shown(driver, element):
    return driver.execute_script("return arguments[0].style.display != 'none';", element)


def main():
    page, png = sys.argv[1], sys.argv[2]
    first_id = sys.argv[3] if len(sys.argv) > 3 else "1"
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1400,900"):
        opts.add_argument(a)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    try:
        driver.get("file://" + page)
        sections = driver.find_elements(By.NAME, "togsection")
        print("sections", len(sections))
        first = driver.find_element(By.ID, first_id)
        button = driver.find_element(By.XPATH, "//button[contains(., 'Show/hide')]")
        button.click()
        print("showhide first click", "shown" if shown(driver, first) else "hidden")
        button.click()
        print("showhide second click", "shown" if shown(driver, first) else "hidden")
        driver.find_element(By.XPATH, "//button[contains(., 'Hide all')]").click()
        print("hide all", sum(1 for s in sections if shown(driver, s)), "shown")
        driver.find_element(By.XPATH, "//button[contains(., 'Show all')]").click()
        print("show all", sum(1 for s in sections if shown(driver, s)), "shown")
        try:
            driver.switch_to.alert
            print("alert present")
        except NoAlertPresentException:
            print("no alert")
        text = driver.find_element(By.TAG_NAME, "body").text
        print("comment as text", "<script>alert(1)</script>" in text)
        bars = driver.execute_script(
            "return Array.from(document.querySelectorAll('td[bgcolor]')).map(e => e.getAttribute('bgcolor'));")
        print("bar colours", " ".join(sorted(set(bars))))
        driver.save_screenshot(png)
        print("screenshot", png)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
