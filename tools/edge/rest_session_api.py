"""The platform's REST session API, standing in for the tests and for scripts/run.

The edge service mounts it on its own listener (REST calls go to the edge's host,
port and TLS): every request whose path begins with /qolmpres/api/session/ is
answered here, everything else is the edge's. Three calls, all GET, their
parameters path segments:

  validate/SESSION/KEY/GUID/NONCE   for a known agent and a known session (its id
                                    compared as sent: the caller lower-cases it):
                                    {"success":true,"data":"{\"result\":\"HMAC\"}"},
                                    the HMAC-SHA-256 of GUID&KEY&SESSION&NONCE under
                                    the agent's password, in upper-case hex; "data"
                                    is a string holding the JSON, as the platform
                                    writes it
  notifypolicy/GUID/KEY             {"success":true,"data":[{"remoteControlNotify":N,
                                    "notifyText":...,"askText":...}]}
  addlogentry/SESSION/STATE/ADMIN/GUID/TYPE/NONCE/HMAC
                                    records the entry with its HMAC checked (over
                                    SESSION&STATE&ADMIN decoded&GUID&TYPE&NONCE) and
                                    answers {"success":true,"data":{"success":GOOD}}

An unknown agent or session, or a path of another shape, is answered with 404 and
{"success":false,"message":...}.

Control commands, through the edge service's control socket, each line beginning
with "rest"; each answer is one line, "ok ..." or "error ...". TEXT arguments are
percent-encoded ("-" for an empty text):
  rest agent GUID PASSWORD       an agent and its password (replaces an earlier one)
  rest session SESSION KEY       a session the platform knows
  rest policy N [NOTIFY [ASK]]   the policy every notifypolicy reply gives, and its texts
  rest fault CALL OPTION...      how the next reply to CALL (validate, notifypolicy,
                                 addlogentry or all) goes wrong; options status=N,
                                 type=TEXT (content type), body=TEXT, hmac=lower|changed
                                 (validate's HMAC in lower case, or one digit changed),
                                 delay=SECONDS, times=N (how many replies, default 1;
                                 0 for every one until cleared); faults queue up
  rest fault CALL clear          forgets the faults of CALL
  rest entries                   ok ENTRY...: every addlogentry so far, as
                                 session=S,state=S,admin=A,guid=G,type=T,nonce=N,hmac=good|bad
                                 (admin as it came, percent-encoded)
  rest requests                  ok PATH...: every REST path received, in order
  rest clear                     forgets entries, requests, sessions and faults
"""
import asyncio
import hashlib
import hmac
import http
import json
import urllib.parse

PREFIX = "/qolmpres/api/session/"
CALLS = ("validate", "notifypolicy", "addlogentry")
STATES = ("started", "active", "ended")
DEFAULT_TEXTS = ("<admin> has connected to this computer.", "<admin> asks to connect to this computer. Allow?")


def sign(password, *parts):
    message = "&".join(parts).encode()
    return hmac.new(password.encode(), message, hashlib.sha256).hexdigest().upper()


def text_argument(word):
    return "" if word == "-" else urllib.parse.unquote(word, errors="strict")


class Fault:
    def __init__(self, options):
        self.status = None
        self.content_type = None
        self.body = None
        self.hmac = None
        self.delay = 0.0
        self.times = 1
        for option in options:
            name, _, value = option.partition("=")
            if name == "status":
                self.status = http.HTTPStatus(int(value))
            elif name == "type":
                self.content_type = text_argument(value)
            elif name == "body":
                self.body = text_argument(value).encode()
            elif name == "hmac" and value in ("lower", "changed"):
                self.hmac = value
            elif name == "delay":
                self.delay = float(value)
            elif name == "times":
                self.times = int(value)
            else:
                raise ValueError("unknown fault option " + option)


class RestSessionApi:
    def __init__(self, agents=()):
        self.agents = dict(agents)
        self.sessions = set()
        self.policy = (2,) + DEFAULT_TEXTS
        self.faults = {call: [] for call in CALLS}
        self.entries = []
        self.requests = []

    @staticmethod
    def handles(path):
        return path.startswith(PREFIX)

    def take_fault(self, call):
        queue = self.faults[call]
        if not queue:
            return None
        fault = queue[0]
        if fault.times > 0:
            fault.times -= 1
            if fault.times == 0:
                queue.pop(0)
        return fault

    async def answer(self, path):
        """(status, header list, body) for a request path."""
        self.requests.append(path)
        words = path[len(PREFIX):].split("/")
        call, args = words[0], words[1:]
        status, reply = http.HTTPStatus.NOT_FOUND, {"success": False, "message": "no such call"}
        fault = None
        if call in CALLS:
            fault = self.take_fault(call)
            status, reply = getattr(self, call)(args, fault)
        if fault is not None and fault.delay > 0:
            await asyncio.sleep(fault.delay)
        body = json.dumps(reply, separators=(",", ":")).encode()
        content_type = "application/json"
        if fault is not None:
            status = fault.status or status
            content_type = fault.content_type if fault.content_type is not None else content_type
            body = fault.body if fault.body is not None else body
        return status, [("Content-Type", content_type), ("Cache-Control", "no-store")], body

    def refuse(self, message):
        return http.HTTPStatus.NOT_FOUND, {"success": False, "message": message}

    def validate(self, args, fault):
        if len(args) != 4:
            return self.refuse("validate takes session, key, agent and nonce")
        session, key, guid, nonce = args
        if guid not in self.agents:
            return self.refuse("unknown agent")
        if (session, key) not in self.sessions:
            return self.refuse("unknown session")
        result = sign(self.agents[guid], guid, key, session, nonce)
        if fault is not None and fault.hmac == "lower":
            result = result.lower()
        elif fault is not None and fault.hmac == "changed":
            result = result[:-1] + ("0" if result[-1] != "0" else "1")
        return http.HTTPStatus.OK, {"success": True, "data": json.dumps({"result": result})}

    def notifypolicy(self, args, fault):
        if len(args) != 2:
            return self.refuse("notifypolicy takes agent and key")
        if args[0] not in self.agents:
            return self.refuse("unknown agent")
        policy, notify, ask = self.policy
        return http.HTTPStatus.OK, {"success": True,
                                    "data": [{"remoteControlNotify": policy, "notifyText": notify, "askText": ask}]}

    def addlogentry(self, args, fault):
        if len(args) != 7:
            return self.refuse("addlogentry takes session, state, administrator, agent, type, nonce and HMAC")
        session, state, admin, guid, kind, nonce, signature = args
        if guid not in self.agents:
            return self.refuse("unknown agent")
        expected = sign(self.agents[guid], session, state, urllib.parse.unquote(admin), guid, kind, nonce)
        good = state in STATES and hmac.compare_digest(expected, signature.upper())
        self.entries.append(f"session={session},state={state},admin={admin},guid={guid},type={kind},"
                            f"nonce={nonce},hmac={'good' if good else 'bad'}")
        return http.HTTPStatus.OK, {"success": True, "data": {"success": good}}

    def command(self, args):
        verb, args = args[0], args[1:]
        if verb == "agent":
            self.agents[args[0]] = text_argument(args[1])
            return "ok"
        if verb == "session":
            self.sessions.add((args[0], args[1]))
            return "ok"
        if verb == "policy":
            texts = [text_argument(word) for word in args[1:3]]
            texts += list(DEFAULT_TEXTS[len(texts):])
            self.policy = (int(args[0]), texts[0], texts[1])
            return "ok"
        if verb == "fault":
            calls = CALLS if args[0] == "all" else (args[0],)
            if any(call not in CALLS for call in calls):
                return "error no such call " + args[0]
            for call in calls:
                if args[1:] == ["clear"]:
                    self.faults[call].clear()
                else:
                    self.faults[call].append(Fault(args[1:]))
            return "ok"
        if verb == "entries":
            return " ".join(["ok"] + self.entries)
        if verb == "requests":
            return " ".join(["ok"] + self.requests)
        if verb == "clear":
            self.sessions.clear()
            self.entries.clear()
            self.requests.clear()
            for queue in self.faults.values():
                queue.clear()
            return "ok"
        return "error unknown rest command"
