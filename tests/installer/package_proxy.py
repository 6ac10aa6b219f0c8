"""PROXY_URL through the package: written on a first installation, kept by
a repair that does not give it, replaced by a new one without touching the
device's enrollment; a bad one refused with the agent's message (1603) and
nothing changed."""
from package_harness import (CONFIG, DEVICE_TOKEN, FATAL, REINSTALL, ROLLOUT, Prefix, agent_lines, check, config,
                             nothing_installed, read_bytes)

PROXY = "http://proxy.corp.example:3128"


def proxy_scenario(args):
    px = Prefix(args, "proxy")
    try:
        code, log = px.msiexec("/i", args.msi, ROLLOUT + ["PROXY_URL=" + PROXY])
        check("proxy: first installation stores it last", code == 0 and read_bytes(
            px.c(CONFIG)).decode() == '{\n  "api_base_url": "https://inventory.example/api",\n  "enrollment_token": '
            '"roll-out-token",\n  "proxy_url": "%s"\n}\n' % PROXY, (code, agent_lines(log)))
        # The device as its first sync leaves it, the proxy kept.
        with open(px.c(CONFIG), "w") as f:
            f.write('{\n  "api_base_url": "https://inventory.example/api",\n  "device_id": "dev-1",\n'
                    '  "device_token": "%s",\n  "proxy_url": "%s"\n}\n' % (DEVICE_TOKEN, PROXY))
        enrolled = read_bytes(px.c(CONFIG))
        code, log = px.msiexec("/i", args.msi, REINSTALL)
        check("proxy: a repair without it keeps the file byte for byte", code == 0 and
              read_bytes(px.c(CONFIG)) == enrolled, (code, agent_lines(log)))
        code, log = px.msiexec("/i", args.msi, ROLLOUT + REINSTALL)
        check("proxy: the roll-out values again keep it", code == 0 and read_bytes(px.c(CONFIG)) == enrolled,
              (code, agent_lines(log)))
        for label, value, message in (
                ("https", "https://proxy.corp.example:3128", "um proxy https não é aceito"),
                ("user information", "http://user:pw@proxy.corp.example:3128", "usuário e senha não são aceitos"),
                ("a path", PROXY + "/", "caminho, consulta e fragmento não são aceitos")):
            code, log = px.msiexec("/i", args.msi, ["PROXY_URL=" + value] + REINSTALL)
            check("proxy: %s refused with 1603, nothing changed" % label, code == FATAL and
                  "Quenmora Agent: proxy_url inválida: " + message in log and read_bytes(px.c(CONFIG)) == enrolled and
                  px.tasks() == ["Agent heartbeat", "Agent sync"], (code, agent_lines(log)))
        code, log = px.msiexec("/i", args.msi, ["PROXY_URL=http://[fd00::8]:8080"] + REINSTALL)
        doc = config(px)
        check("proxy: a new one replaces it, the enrollment stays", code == 0 and doc == {
            "api_base_url": "https://inventory.example/api", "device_id": "dev-1", "device_token": DEVICE_TOKEN,
            "proxy_url": "http://[fd00::8]:8080"}, (code, doc, agent_lines(log)))
    finally:
        px.stop()

    px = Prefix(args, "proxy-refused")
    try:
        code, log = px.msiexec("/i", args.msi, ROLLOUT + ["PROXY_URL=http://proxy.corp.example"])
        check("proxy: a bad one on a first installation fails with the agent's message", code == FATAL and
              "Quenmora Agent: proxy_url inválida: falta a porta" in log, (code, agent_lines(log)))
        nothing_installed(px, "proxy refused", args.msi)
    finally:
        px.stop()
