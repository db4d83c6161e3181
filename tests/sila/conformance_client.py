"""A SiLA client made only from what the running server serves: it reads each Feature Definition
through GetFeatureDefinition (bootstrapped from the standard's own SiLAService definition),
generates and compiles their protos, and calls the server with them. Every response is checked
against the constraints of its FDL data type, every SiLA error against the FDL (a defined
execution error must be declared and listed on the call that raised it), and the client records
what it has exercised."""

import base64
import os
import re
import time
import xml.etree.ElementTree as ET

import grpc
from compiled_protos import Messages, compile_texts
from fdl_proto import FRAMEWORK, FRAMEWORK_PROTO, Feature, child, children, identifier, proto_of
from google.protobuf import json_format

STANDARD = os.path.join(os.path.dirname(__file__), "standard")
SILA_SERVICE = "org.silastandard/core/SiLAService/v1"
STATUS_NAMES = {0: "waiting", 1: "running", 2: "finishedSuccessfully", 3: "finishedWithError"}
FEATURE_IDENTIFIER = re.compile(r"[a-z][a-z.]*/[a-z][a-z.]*/[A-Z][a-zA-Z0-9]*/v\d+")


def standard_definition(name):
    with open(os.path.join(STANDARD, name + ".sila.xml"), encoding="utf-8-sig") as text:
        return text.read()


def protos_of(definitions):
    """{file name: .proto text} of the Feature Definitions `definitions` and the framework."""
    texts = {"SiLAFramework.proto": FRAMEWORK_PROTO}
    for text in definitions:
        texts[Feature(text).identifier + ".proto"] = proto_of(text)
    return texts


def served_definitions(channel, folder):
    """{fully qualified identifier: FDL text} of every feature the server lists."""
    bootstrap = Messages(compile_texts(folder, protos_of([standard_definition("SiLAService")])))
    service = Feature(standard_definition("SiLAService"))

    def call(rpc, values=None):
        request = bootstrap.method(service.call_path(rpc))[0]()
        json_format.ParseDict(values or {}, request)
        return bootstrap.call(channel, service.call_path(rpc), request)

    listed = [item.value for item in call("Get_ImplementedFeatures").ImplementedFeatures]
    return {name: call("GetFeatureDefinition", {"FeatureIdentifier": {"value": name}})
            .FeatureDefinition.value for name in listed}


class ConstraintChecker:
    """Checks a value against the data type an FDL declares for it."""

    def __init__(self, feature):
        self.types = {identifier(d): child(d, "DataType") for d in feature.data_types}

    def check(self, data_type, value, where):
        custom = child(data_type, "DataTypeIdentifier")
        if custom is not None:
            name = custom.text.strip()
            return self.check(self.types[name], getattr(value, name), where)
        listed = child(data_type, "List")
        if listed is not None:
            for item in value:
                self.check(child(listed, "DataType"), item, where)
            return None
        structure = child(data_type, "Structure")
        if structure is not None:
            for element in children(structure, "Element"):
                self.check(child(element, "DataType"), getattr(value, identifier(element)),
                           f"{where}.{identifier(element)}")
            return None
        constrained = child(data_type, "Constrained")
        if constrained is not None:
            self.check(child(constrained, "DataType"), value, where)
            for constraint in child(constrained, "Constraints"):
                self.check_constraint(constraint, value.value, where)
        return None

    @staticmethod
    def check_constraint(constraint, value, where):
        kind = constraint.tag.split("}")[1]
        text = (constraint.text or "").strip()
        checks = {
            "Length": lambda: len(value) == int(text),
            "MinimalLength": lambda: len(value) >= int(text),
            "MaximalLength": lambda: len(value) <= int(text),
            "Pattern": lambda: re.fullmatch(text, value) is not None,
            "Set": lambda: str(value) in [v.text for v in constraint] or
            value in [float(v.text) for v in constraint if not isinstance(value, str)],
            "MinimalInclusive": lambda: value >= float(text),
            "MaximalInclusive": lambda: value <= float(text),
            "MinimalExclusive": lambda: value > float(text),
            "MaximalExclusive": lambda: value < float(text),
            "FullyQualifiedIdentifier": lambda: text != "FeatureIdentifier"
            or FEATURE_IDENTIFIER.fullmatch(value) is not None,
            "Schema": lambda: ET.fromstring(value) is not None,
        }
        if kind in checks:
            assert checks[kind](), f"{where}: {value!r} breaks its constraint {kind} {text!r}"


class ConformanceClient:
    """Calls of the served features by name, through protos generated from their served
    definitions; `exercised` collects ("Command"|"Property"|"DefinedExecutionError", feature,
    identifier) of what has been called or raised."""

    def __init__(self, channel, folder):
        self.channel = channel
        self.definitions = served_definitions(channel, os.path.join(folder, "bootstrap"))
        self.features = {name: Feature(text) for name, text in self.definitions.items()}
        self.messages = Messages(compile_texts(os.path.join(folder, "served"),
                                               protos_of(self.definitions.values())))
        self.exercised = set()

    def element(self, feature, kind, name):
        return next(e for e in getattr(self.features[feature], kind) if identifier(e) == name)

    def request(self, feature, rpc, values):
        request = self.messages.method(self.features[feature].call_path(rpc))[0]()
        json_format.ParseDict(values or {}, request)
        return request

    def raw(self, feature, rpc, request, timeout=60, metadata=None):
        return self.messages.call(self.channel, self.features[feature].call_path(rpc), request,
                                  timeout, metadata)

    def metadata(self, feature, name, values):
        """The gRPC metadata entry that carries the SiLA client metadata `name` of `feature`."""
        fully_qualified = f"{feature}/Metadata/{name}"
        message = self.messages[f"{self.features[feature].package}.Metadata_{name}"]()
        json_format.ParseDict(values, message)
        key = "sila-" + fully_qualified.lower().replace("/", "-") + "-bin"
        return [(key, message.SerializeToString())]

    def affected_by(self, feature, name):
        """What the metadata `name` of `feature` applies to, as fully qualified identifiers."""
        rpc = f"Get_FCPAffectedByMetadata_{name}"
        response = self.raw(feature, rpc, self.request(feature, rpc, None), 30)
        return [item.value for item in response.AffectedCalls]

    def check_fields(self, feature, elements, response):
        checker = ConstraintChecker(self.features[feature])
        for element in elements:
            name = identifier(element)
            checker.check(child(element, "DataType"), getattr(response, name), f"{feature} {name}")

    # --- Commands ---------------------------------------------------------------------------
    def command(self, feature, name, values=None, timeout=60, metadata=None):
        """Calls an unobservable command; returns its responses, checked."""
        self.exercised.add(("Command", feature, name))
        with self.sila_errors(feature, "commands", name):
            response = self.raw(feature, name, self.request(feature, name, values), timeout,
                                metadata)
        command = self.element(feature, "commands", name)
        self.check_fields(feature, children(command, "Response"), response)
        return response

    def start(self, feature, name, values=None):
        """Starts an observable command; returns its CommandExecutionUUID message."""
        self.exercised.add(("Command", feature, name))
        with self.sila_errors(feature, "commands", name):
            confirmation = self.raw(feature, name, self.request(feature, name, values), 10)
        assert re.fullmatch(r"[0-9a-f-]{36}", confirmation.commandExecutionUUID.value)
        return confirmation.commandExecutionUUID

    def statuses(self, feature, name, uuid, until=None):
        """The Info stream to its end (or to the status `until`) as status names."""
        seen = []
        for info in self.raw(feature, name + "_Info", uuid, 120):
            seen.append(STATUS_NAMES[info.commandStatus])
            if info.HasField("progressInfo"):
                assert 0 <= info.progressInfo.value <= 1, info
            if seen[-1] == until:
                break
        return seen

    def intermediate(self, feature, name, uuid):
        """Every intermediate response to the end of the execution, checked."""
        command = self.element(feature, "commands", name)
        responses = list(self.raw(feature, name + "_Intermediate", uuid, 120))
        for response in responses:
            self.check_fields(feature, children(command, "IntermediateResponse"), response)
        return responses

    def result(self, feature, name, uuid):
        """The responses of an execution that has ended, checked."""
        with self.sila_errors(feature, "commands", name):
            response = self.raw(feature, name + "_Result", uuid, 10)
        self.check_fields(feature, children(self.element(feature, "commands", name), "Response"),
                          response)
        return response

    # --- Properties -------------------------------------------------------------------------
    def property(self, feature, name):
        """The value of a property (the first one sent, for an observable one), checked."""
        self.exercised.add(("Property", feature, name))
        prop = self.element(feature, "properties", name)
        observable = child(prop, "Observable").text.strip() == "Yes"
        rpc = ("Subscribe_" if observable else "Get_") + name
        with self.sila_errors(feature, "properties", name):
            response = self.raw(feature, rpc, self.request(feature, rpc, None), 30)
            if observable:
                stream, response = response, next(iter(response))
                stream.cancel()
        self.check_fields(feature, [prop], response)
        return getattr(response, name)

    def subscribe(self, feature, name):
        """The stream of an observable property's values."""
        self.exercised.add(("Property", feature, name))
        rpc = "Subscribe_" + name
        return self.raw(feature, rpc, self.request(feature, rpc, None), 120)

    # --- Errors -----------------------------------------------------------------------------
    def sila_errors(self, feature, kind, name):
        return _SilaErrors(self, feature, kind, name)

    def framework(self, name):
        return self.messages[f"{FRAMEWORK}.{name}"]

    def execution(self, uuid):
        return self.framework("CommandExecutionUUID")(value=uuid)

    def wait_for(self, condition, seconds=60):
        end = time.monotonic() + seconds
        while not condition():
            assert time.monotonic() < end, "condition not met in time"
            time.sleep(0.2)


class SilaError(Exception):
    """A SiLA error of a call, parsed; `.error` is the SiLAError message."""

    def __init__(self, error):
        super().__init__(str(error))
        self.error = error

    def defined(self):
        assert self.error.HasField("definedExecutionError"), self.error
        return self.error.definedExecutionError.errorIdentifier.rsplit("/", 1)[1]


class _SilaErrors:
    """Turns an ABORTED call into SilaError after checking it against the FDL of the call."""

    def __init__(self, client, feature, kind, name):
        self.client, self.feature, self.kind, self.name = client, feature, kind, name

    def __enter__(self):
        return self

    def __exit__(self, kind, raised, trace):
        if not isinstance(raised, grpc.RpcError) or raised.code() != grpc.StatusCode.ABORTED:
            return False
        error = self.client.framework("SiLAError").FromString(
            base64.b64decode(raised.details(), validate=True))
        element = self.client.element(self.feature, self.kind, self.name)
        if error.HasField("definedExecutionError"):
            full = error.definedExecutionError.errorIdentifier
            owner, _, error_name = full.rpartition("/DefinedExecutionError/")
            assert owner in self.client.features, full
            assert error_name in self.client.features[owner].errors, full
            listed = child(element, "DefinedExecutionErrors")
            allowed = {(self.feature, i.text.strip()) for i in children(listed, "Identifier")} \
                if listed is not None else set()
            for other, feature in self.client.features.items():  # errors of metadata
                for item in feature.metadata:
                    errors = child(item, "DefinedExecutionErrors")
                    allowed |= {(other, i.text.strip()) for i in children(errors, "Identifier")}
            assert (owner, error_name) in allowed, f"{full} is not listed on {self.name}"
            self.client.exercised.add(("DefinedExecutionError", owner, error_name))
        if error.HasField("validationError"):
            parameters = [identifier(p) for p in children(element, "Parameter")]
            prefix = f"{self.feature}/Command/{self.name}/Parameter/"
            parameter = error.validationError.parameter
            assert parameter.startswith(prefix) and parameter[len(prefix):] in parameters, error
        raise SilaError(error) from raised
