"""A bounded fuzz of zelvo_sila_server: every RPC of every served feature, taken from the
generated descriptors, gets requests of random bytes and random lengths, random but well-formed
messages, random text, UUIDs that are known, random or no UUIDs at all, and random client
metadata, from a few clients at once with a fixed seed. Once a random LockServer has locked the
server, calls carry its lock identifier half of the time, so that the instrument's calls go on
being served; each round ends unlocked. The server must answer each call with a gRPC status in
time, stay up, and keep its memory flat."""

import importlib
import os
import random
import string
import threading
import time
import uuid
from collections import Counter
from dataclasses import dataclass

import grpc
from conftest import TIME_SCALE
from google.protobuf.descriptor import FieldDescriptor

SEED = 25
WORKERS = 6
# The limit gRPC puts on a received message, which the server keeps.
MAX_MESSAGE = 4 * 1024 * 1024
# Requests of the rounds whose memory is compared: large ones leave the allocator's free lists
# and gRPC's buffers a few MB fuller or emptier from one measurement to the next.
SMALL_REQUESTS = 64 * 1024
# What a round of small requests may add to the server's resident memory: several times what
# allocators keep back by chance, a fraction of what a leak of a few hundred bytes per call adds
# over a round's thousands of calls.
SMALL_ROUND_GROWTH_KB = 2048
# What a round with requests up to the limit may add: a fraction of what keeping its large
# requests would (their dozens of MB).
LARGE_ROUND_GROWTH_KB = 24 * 1024
ROUND_SECONDS = 6.0
# A unary call without an answer within this has hung. Commands that reach the instrument take
# turns, and not in the order they came, so a call may wait for a few commands of each other
# worker before its own: a reset takes up to 31 instrument seconds (its pause and a poll that
# times out), a stop up to 35. Under a sanitizer the instrument runs at time scale 1.
UNARY_DEADLINE = 2 * (WORKERS - 1) * 35 / TIME_SCALE
# Any code point but the surrogates, which UTF-8 cannot carry.
CODE_POINTS = [*range(0xD800), *range(0xE000, 0x110000)]
LOCK_CONTROLLER = "/sila2.org.silastandard.core.lockcontroller.v1.LockController/"
LOCK_KEY = "sila-org.silastandard-core-lockcontroller-v1-metadata-lockidentifier-bin"
INTEGERS = {FieldDescriptor.TYPE_INT64: (64, True), FieldDescriptor.TYPE_SINT64: (64, True),
            FieldDescriptor.TYPE_INT32: (32, True), FieldDescriptor.TYPE_SINT32: (32, True),
            FieldDescriptor.TYPE_UINT64: (64, False), FieldDescriptor.TYPE_UINT32: (32, False)}


@dataclass(frozen=True)
class Rpc:
    path: str
    request: type
    streaming: bool
    confirms: bool  # an observable command: the response is a CommandConfirmation


def generated_modules():
    """The generated module of every .proto file the server has (the `stubs` fixture made them)."""
    folder = os.environ["ZELVO_SILA_PROTO"]
    return [importlib.import_module(name[:-len(".proto")] + "_pb2")
            for name in sorted(os.listdir(folder)) if name.endswith(".proto")]


def message_classes(modules):
    """Every generated message class by its full protobuf name, nested ones included."""
    classes = {}

    def add(cls):
        classes[cls.DESCRIPTOR.full_name] = cls
        for nested in cls.DESCRIPTOR.nested_types:
            add(getattr(cls, nested.name))

    for module in modules:
        for name in module.DESCRIPTOR.message_types_by_name:
            add(getattr(module, name))
    return classes


def served_rpcs(modules, classes, features):
    """The RPCs of the served `features`: feature o.r.g/c/F/vN is the service F of the package
    sila2.o.r.g.c.f.vn."""
    services = {service.full_name: service for module in modules
                for service in module.DESCRIPTOR.services_by_name.values()}
    rpcs = []
    for feature in features:
        originator, category, name, version = feature.split("/")
        full_name = f"sila2.{originator}.{category}.{name.lower()}.{version}.{name}"
        assert full_name in services, f"no service {full_name} for the served feature {feature}"
        for method in services[full_name].methods:
            rpcs.append(Rpc(path=f"/{full_name}/{method.name}",
                            request=classes[method.input_type.full_name],
                            streaming=method.server_streaming,
                            confirms=method.output_type.name == "CommandConfirmation"))
    return rpcs


class Requests:
    """Random requests from one seeded generator. The UUIDs the server confirmed and the lock
    identifiers it was locked with are shared by all generators, so that execution-bound calls
    meet executions that exist as well, and calls pass a lock."""

    def __init__(self, seed, classes, known, lock_identifiers, features):
        self.rng = random.Random(seed)
        self.classes = classes
        self.known = known
        self.lock_identifiers = lock_identifiers
        self.features = features
        self.largest = MAX_MESSAGE  # the round's limit on a request

    def length(self, limit):
        """Mostly short, sometimes up to `limit`: uniform in the number of digits."""
        return min(limit, self.largest, int(10 ** self.rng.uniform(0, 7)) - 1)

    def text(self):
        rng = self.rng
        kind = rng.randrange(8)
        if kind == 0:
            return ""
        if kind == 1 and self.known:
            return rng.choice(self.known)
        if kind == 2:
            return str(uuid.UUID(int=rng.getrandbits(128)))
        if kind == 3:
            return rng.choice(self.features)
        if kind == 4:
            return rng.choice("éa€\x00/") * (self.length(MAX_MESSAGE) // 3)
        if kind == 5:
            return "".join(map(chr, rng.choices(CODE_POINTS, k=self.length(2_000))))
        return "".join(rng.choices(string.printable, k=self.length(20_000)))

    def integer(self, bits, signed):
        rng = self.rng
        low, high = (-(2 ** (bits - 1)), 2 ** (bits - 1) - 1) if signed else (0, 2 ** bits - 1)
        kind = rng.randrange(4)
        if kind == 0:
            return rng.choice([low, high, 0, 1, max(low, -1)])
        if kind == 1:
            return rng.randint(max(low, 0), min(high, 5))  # ramps of a few seconds
        if kind == 2:
            return rng.randint(max(low, -10), min(high, 3000))  # speeds and durations
        return rng.randint(low, high)

    def real(self):
        rng = self.rng
        return rng.choice([float("nan"), float("inf"), -float("inf"), 0.0, -0.0, 5e-324,
                           1.7976931348623157e308, rng.uniform(200, 400),
                           rng.uniform(-1e300, 1e300)])

    def value(self, field, depth):
        if field.type == FieldDescriptor.TYPE_MESSAGE:
            return self.message(self.classes[field.message_type.full_name], depth + 1)
        if field.type == FieldDescriptor.TYPE_STRING:
            return self.text()
        if field.type == FieldDescriptor.TYPE_BYTES:
            return self.rng.randbytes(self.length(MAX_MESSAGE))
        if field.type in INTEGERS:
            return self.integer(*INTEGERS[field.type])
        if field.type == FieldDescriptor.TYPE_DOUBLE:
            return self.real()
        if field.type == FieldDescriptor.TYPE_BOOL:
            return self.rng.random() < 0.5
        if field.type == FieldDescriptor.TYPE_ENUM:
            return self.rng.choice([value.number for value in field.enum_type.values] + [77])
        raise AssertionError(f"no generator for the field {field.full_name}")

    def message(self, cls, depth=0):
        """A message of `cls` with each field set or not, at random, to random contents."""
        out = cls()
        if depth > 6:
            return out
        for field in cls.DESCRIPTOR.fields:
            if self.rng.random() < 0.1:
                continue
            if field.label != FieldDescriptor.LABEL_REPEATED:
                if field.type == FieldDescriptor.TYPE_MESSAGE:
                    getattr(out, field.name).CopyFrom(self.value(field, depth))
                else:
                    setattr(out, field.name, self.value(field, depth))
                continue
            for _ in range(self.rng.choice([0, 1, 2, 50])):
                if field.type == FieldDescriptor.TYPE_MESSAGE:
                    getattr(out, field.name).add().CopyFrom(self.value(field, depth))
                else:
                    getattr(out, field.name).append(self.value(field, depth))
        return out

    def request(self, rpc):
        """The bytes of one request to `rpc`."""
        rng = self.rng
        kind = rng.randrange(10)
        if kind == 0:
            return b""
        if kind == 1:
            return rng.randbytes(self.length(MAX_MESSAGE))
        if kind == 2 and self.largest > MAX_MESSAGE and rng.random() < 0.1:
            return rng.randbytes(self.largest)  # over the limit
        if kind == 3:
            # A well-formed message with random bytes spliced in.
            body = bytearray(self.message(rpc.request).SerializeToString())
            at = rng.randrange(len(body) + 1)
            body[at:at + rng.randrange(8)] = rng.randbytes(rng.randrange(1, 8))
            return bytes(body)
        return self.message(rpc.request).SerializeToString()

    def metadata(self):
        """Mostly none or a known lock identifier; else one item of random binary SiLA metadata or
        of random text."""
        rng = self.rng
        if rng.random() < 0.8:
            if not self.lock_identifiers or rng.random() < 0.5:
                return None
            message = self.classes["sila2.org.silastandard.core.lockcontroller.v1."
                                   "Metadata_LockIdentifier"]()
            message.LockIdentifier.value = self.lock_identifiers[-1]
            value = message.SerializeToString()
            # gRPC ends the connection of a call whose metadata is over its limit (a few kB).
            return ((LOCK_KEY, value),) if len(value) <= 4_000 else None
        key = "".join(rng.choices(string.ascii_lowercase + "-._", k=rng.randrange(1, 80)))
        if rng.random() < 0.5:
            return (("sila-" + key + "-bin", rng.randbytes(self.length(4_000))),)
        return ((key, "".join(rng.choices(string.ascii_letters, k=self.length(4_000)))),)


class Fuzz:
    """Workers that call random RPCs until a round's end, each on a connection of its own; what
    they met is counted."""

    def __init__(self, server, rpcs, classes, framework, features):
        self.server = server
        self.rpcs = rpcs
        self.framework = framework
        self.lock = threading.Lock()
        self.known = []  # appended under lock
        self.lock_identifiers = []  # of the LockServer calls that succeeded; appended under lock
        self.statuses = Counter()  # (path, status name), guarded by lock
        self.failures = []  # guarded by lock
        self.spent = {rpc.path: [0.0, 0] for rpc in rpcs}  # seconds, calls; guarded by lock
        self.generators = [Requests(SEED + n, classes, self.known, self.lock_identifiers, features)
                           for n in range(WORKERS)]

    def call(self, channel, requests, rpc):
        request, metadata = requests.request(rpc), requests.metadata()
        start = time.monotonic()
        try:
            if rpc.streaming:
                # Observable properties and executions in progress stream until the deadline.
                for _ in channel.unary_stream(rpc.path)(
                        request, metadata=metadata, timeout=requests.rng.uniform(0.05, 0.5)):
                    pass
            else:
                response = channel.unary_unary(rpc.path)(request, metadata=metadata,
                                                          timeout=UNARY_DEADLINE)
                if rpc.confirms:
                    confirmation = self.framework.CommandConfirmation.FromString(response)
                    with self.lock:
                        self.known.append(confirmation.commandExecutionUUID.value)
                if rpc.path == LOCK_CONTROLLER + "LockServer":
                    identifier = rpc.request.FromString(request).LockIdentifier.value
                    with self.lock:
                        self.lock_identifiers.append(identifier)
            status = grpc.StatusCode.OK
        except grpc.RpcError as error:
            status = error.code()
            if status == grpc.StatusCode.UNAVAILABLE or (
                    status == grpc.StatusCode.DEADLINE_EXCEEDED and not rpc.streaming):
                with self.lock:
                    self.failures.append((rpc.path, status.name, error.details(), len(request)))
        with self.lock:
            self.statuses[(rpc.path, status.name)] += 1
            self.spent[rpc.path][0] += time.monotonic() - start
            self.spent[rpc.path][1] += 1

    def pick(self, rng):
        """An RPC; each gets about the same share of the time (calls that move the instrument
        take seconds, the others milliseconds)."""
        with self.lock:
            weights = [(calls + 1) / (seconds + 0.001 * (calls + 1))
                       for seconds, calls in (self.spent[rpc.path] for rpc in self.rpcs)]
        return rng.choices(self.rpcs, weights)[0]

    def round(self, seconds, largest):
        """Calls with requests of at most `largest` bytes from every worker for `seconds`;
        returns the number of calls."""
        before = sum(self.statuses.values())
        end = time.monotonic() + seconds

        def work(requests):
            requests.largest = largest
            with self.server.channel() as channel:
                while time.monotonic() < end:
                    self.call(channel, requests, self.pick(requests.rng))

        workers = [threading.Thread(target=work, args=(g,)) for g in self.generators]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        self.unlock()
        return sum(self.statuses.values()) - before

    def unlock(self):
        """Ends a lock a LockServer of the round may have left."""
        unlock = next(rpc for rpc in self.rpcs if rpc.path == LOCK_CONTROLLER + "UnlockServer")
        with self.server.channel() as channel:
            for identifier in self.lock_identifiers:
                request = unlock.request(LockIdentifier=self.framework.String(value=identifier))
                try:
                    channel.unary_unary(unlock.path)(request.SerializeToString(),
                                                     timeout=UNARY_DEADLINE)
                except grpc.RpcError:
                    pass  # not locked, or locked with another identifier


def rss_kb(pid):
    """The resident anonymous memory of `pid` once the calls of a round have been torn down. Pages
    of code and libraries count in the resident memory the first time a round runs them (the
    first run of the instrument brings about a MB), without anything being held."""
    time.sleep(1)
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    raise AssertionError("no RssAnon")


def test_every_rpc_survives_random_requests_and_memory_stays_flat(stubs, start_simulator,
                                                                  start_server, connect,
                                                                  monkeypatch):
    # Large blocks straight from and back to the system, so that resident memory follows what
    # the server holds rather than what the allocator keeps; one arena for all threads, so that
    # a thread gRPC adds under load does not bring a heap of its own.
    monkeypatch.setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072:"
                                         "glibc.malloc.trim_threshold=131072:"
                                         "glibc.malloc.arena_max=1")
    # Speed-ups of at most 5 s keep the stops that wait for them short.
    server = start_server(start_simulator("--acceleration-range", "1:5"), "--insecure")
    client = connect(server)
    features = [feature.value for feature in client.service.Get_ImplementedFeatures(
        stubs.service.Get_ImplementedFeatures_Parameters(), timeout=10).ImplementedFeatures]
    modules = generated_modules()
    classes = message_classes(modules)
    rpcs = served_rpcs(modules, classes, features)
    fuzz = Fuzz(server, rpcs, classes, stubs.framework, features)

    memory = []
    calls = []
    # Up to and over the limit (the warm-up), small, small, and up to the limit again.
    for largest in [MAX_MESSAGE + 1024, SMALL_REQUESTS, SMALL_REQUESTS, MAX_MESSAGE + 1024]:
        calls.append(fuzz.round(ROUND_SECONDS, largest))
        assert server.process.poll() is None, f"the server ended after {calls} calls"
        memory.append(rss_kb(server.process.pid))

    summary = f"calls {calls}, resident kB {memory}, executions {len(fuzz.known)}"
    assert not fuzz.failures, (summary, fuzz.failures[:10])
    assert {rpc.path for rpc in rpcs} <= {path for path, _ in fuzz.statuses}, summary
    # A sanitizer's runtime keeps freed memory back and grows its shadow memory with every new
    # thread, so its server's resident memory says nothing of leaks (LeakSanitizer looks for them).
    if not os.environ.get("ZELVO_SANITIZER"):
        assert memory[2] - memory[1] < SMALL_ROUND_GROWTH_KB, summary
        assert memory[3] - memory[2] < LARGE_ROUND_GROWTH_KB, summary

    # The instrument at rest again, so that the server ends as after any session.
    client.shaking.StopShaking(stubs.shaking.StopShaking_Parameters(), timeout=UNARY_DEADLINE)
    client.temperature.SwitchOffTemperatureControl(
        stubs.temperature.SwitchOffTemperatureControl_Parameters(), timeout=UNARY_DEADLINE)
