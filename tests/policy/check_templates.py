#!/usr/bin/env python3
"""Checks the Group Policy templates against the updater that reads them.

    check_templates.py SOURCE_ROOT

Every template is well-formed XML; every key is the key the updater reads;
every value name is one it knows, and each it knows is offered; the proxy
modes are those it accepts; every string and presentation the ADMX names
stands in each language's ADML, and each ADML has no string the ADMX does
not use. Prints what is wrong; exit code 1 then.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
LANGUAGES = ["en-US", "zh-CN", "zh-TW"]


def updater_facts(root):
    """The key, the value names and the proxy modes, as the sources say."""
    product = (root / "wire/Product.h").read_text(encoding="utf-8")
    key = re.search(r'kPolicyKey\[\] = "([^"]+)"', product).group(1).replace("\\\\", "\\")
    policy = (root / "record/UpdatePolicy.cpp").read_text(encoding="utf-8")
    known = re.search(r"kKnown\[\] = \{([^}]*)\}", policy).group(1)
    names = set(re.findall(r'"(\w+)"', known))
    modes = set(re.findall(r'\{"(\w+)", ProxyMode::', policy))
    return key, names, modes


def main():
    root = Path(sys.argv[1])
    problems = []
    key, names, modes = updater_facts(root)
    folder = root / "policy"
    try:
        admx = ElementTree.parse(folder / "MarlowBridgeUpdate.admx").getroot()
    except ElementTree.ParseError as error:
        print(f"MarlowBridgeUpdate.admx: {error}")
        return 1

    offered = set()
    for policy in admx.iterfind(".//p:policy", NS):
        if policy.get("key") != key:
            problems.append(f"policy {policy.get('name')}: key {policy.get('key')!r}, not {key!r}")
        for element in [policy, *policy.iterfind(".//p:elements/*", NS)]:
            if element.get("valueName"):
                offered.add(element.get("valueName"))
        for item in policy.iterfind(".//p:enum/p:item/p:value/p:string", NS):
            if item.text not in modes:
                problems.append(f"policy {policy.get('name')}: mode {item.text!r} is not read")
    for name in sorted(offered - names):
        problems.append(f"value {name} is offered but the updater does not read it")
    for name in sorted(names - offered):
        problems.append(f"value {name} is read but no template offers it")

    text = ElementTree.tostring(admx, encoding="unicode")
    strings = set(re.findall(r"\$\(string\.(\w+)\)", text))
    presentations = set(re.findall(r"\$\(presentation\.(\w+)\)", text))
    for language in LANGUAGES:
        path = folder / language / "MarlowBridgeUpdate.adml"
        try:
            adml = ElementTree.parse(path).getroot()
        except (ElementTree.ParseError, OSError) as error:
            problems.append(f"{language}: {error}")
            continue
        defined = {s.get("id") for s in adml.iterfind(".//p:stringTable/p:string", NS)}
        shown = {p.get("id") for p in adml.iterfind(".//p:presentationTable/p:presentation", NS)}
        for missing in sorted(strings - defined):
            problems.append(f"{language}: string {missing} is missing")
        for unused in sorted(defined - strings):
            problems.append(f"{language}: string {unused} is not used")
        for missing in sorted(presentations - shown):
            problems.append(f"{language}: presentation {missing} is missing")

    for problem in problems:
        print(problem)
    print(f"policy templates: {len(offered)} values, {len(LANGUAGES)} languages, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
