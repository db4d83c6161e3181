"""The tests' own translation of a Feature Definition (FDL XML) into a .proto text, and the
framework messages every feature imports. Written from the mapping rules alone and sharing
nothing with the server, so that a test can check the server's protos against it."""

import xml.etree.ElementTree as ET

NS = {"f": "http://www.sila-standard.org"}
FRAMEWORK = "sila2.org.silastandard"

# The framework messages (file SiLAFramework.proto) of version 1.1, field by field.
FRAMEWORK_PROTO = """syntax = "proto3";
package sila2.org.silastandard;

message String { string value = 1; }
message Integer { int64 value = 1; }
message Real { double value = 1; }
message Boolean { bool value = 1; }
message Binary { oneof union { bytes value = 1; string binaryTransferUUID = 2; } }
message Timezone { int32 hours = 1; uint32 minutes = 2; }
message Date { uint32 day = 1; uint32 month = 2; uint32 year = 3; Timezone timezone = 4; }
message Time {
  uint32 second = 1; uint32 minute = 2; uint32 hour = 3; Timezone timezone = 4;
  uint32 millisecond = 5;
}
message Timestamp {
  uint32 second = 1; uint32 minute = 2; uint32 hour = 3; uint32 day = 4; uint32 month = 5;
  uint32 year = 6; Timezone timezone = 7; uint32 millisecond = 8;
}
message Any { string type = 1; bytes payload = 2; }
message Duration { int64 seconds = 1; int32 nanos = 2; }
message CommandExecutionUUID { string value = 1; }
message CommandConfirmation {
  CommandExecutionUUID commandExecutionUUID = 1;
  Duration lifetimeOfExecution = 2;
}
message ExecutionInfo {
  enum CommandStatus { waiting = 0; running = 1; finishedSuccessfully = 2; finishedWithError = 3; }
  CommandStatus commandStatus = 1;
  Real progressInfo = 2;
  Duration estimatedRemainingTime = 3;
  Duration updatedLifetimeOfExecution = 4;
}
message SiLAError {
  oneof error {
    ValidationError validationError = 1;
    DefinedExecutionError definedExecutionError = 2;
    UndefinedExecutionError undefinedExecutionError = 3;
    FrameworkError frameworkError = 4;
  }
}
message ValidationError { string parameter = 1; string message = 2; }
message DefinedExecutionError { string errorIdentifier = 1; string message = 2; }
message UndefinedExecutionError { string message = 1; }
message FrameworkError {
  enum ErrorType {
    COMMAND_EXECUTION_NOT_ACCEPTED = 0; INVALID_COMMAND_EXECUTION_UUID = 1;
    COMMAND_EXECUTION_NOT_FINISHED = 2; INVALID_METADATA = 3; NO_METADATA_ALLOWED = 4;
  }
  ErrorType errorType = 1;
  string message = 2;
}
"""


def child(element, tag):
    return element.find("f:" + tag, NS)


def children(element, tag):
    return element.findall("f:" + tag, NS)


def identifier(element):
    return child(element, "Identifier").text.strip()


class Feature:
    """A parsed Feature Definition: its identity and its parts in document order."""

    def __init__(self, text):
        self.root = ET.fromstring(text.encode() if isinstance(text, str) else text)
        self.identifier = identifier(self.root)
        self.originator = self.root.get("Originator")
        self.category = self.root.get("Category", "none")
        self.major = self.root.get("FeatureVersion").split(".")[0]
        self.fully_qualified = f"{self.originator}/{self.category}/{self.identifier}/v{self.major}"
        self.package = (f"sila2.{self.originator}.{self.category}.{self.identifier.lower()}"
                        f".v{self.major}")
        self.commands = children(self.root, "Command")
        self.properties = children(self.root, "Property")
        self.metadata = children(self.root, "Metadata")
        self.data_types = children(self.root, "DataTypeDefinition")
        self.errors = [identifier(e) for e in children(self.root, "DefinedExecutionError")]

    def call_path(self, rpc):
        """The gRPC method path of `rpc` of this feature's service."""
        return f"/{self.package}.{self.identifier}/{rpc}"


def observable(element):
    return child(element, "Observable").text.strip() == "Yes"


def field_type(data_type, name, nested):
    """(label, type) of a field of `data_type`; a Structure adds its message to `nested`."""
    basic = child(data_type, "Basic")
    if basic is not None:
        return "", f"{FRAMEWORK}.{basic.text.strip()}"
    custom = child(data_type, "DataTypeIdentifier")
    if custom is not None:
        return "", "DataType_" + custom.text.strip()
    constrained = child(data_type, "Constrained")
    if constrained is not None:
        return field_type(child(constrained, "DataType"), name, nested)
    listed = child(data_type, "List")
    if listed is not None:
        return "repeated ", field_type(child(listed, "DataType"), name, nested)[1]
    structure = child(data_type, "Structure")
    struct = f"{name}_Struct"
    nested.append(message(struct, [(identifier(e), child(e, "DataType"))
                                   for e in children(structure, "Element")]))
    return "", struct


def message(name, fields):
    """A message with one field per (name, data type), numbered from 1."""
    nested, lines = [], []
    for number, (field, data_type) in enumerate(fields, start=1):
        label, type_name = field_type(data_type, field, nested)
        lines.append(f"{label}{type_name} {field} = {number};")
    return f"message {name} {{\n" + "\n".join(nested + lines) + "\n}"


def elements(command, tag):
    return [(identifier(e), child(e, "DataType")) for e in children(command, tag)]


def proto_of(text):
    """The .proto text of the Feature Definition `text` (imports SiLAFramework.proto)."""
    feature = Feature(text)
    uuid = f"{FRAMEWORK}.CommandExecutionUUID"
    rpcs, messages = [], []
    for data_type in feature.data_types:
        name = identifier(data_type)
        messages.append(message("DataType_" + name, [(name, child(data_type, "DataType"))]))
    for command in feature.commands:
        name = identifier(command)
        messages.append(message(f"{name}_Parameters", elements(command, "Parameter")))
        messages.append(message(f"{name}_Responses", elements(command, "Response")))
        if not observable(command):
            rpcs.append(f"rpc {name}({name}_Parameters) returns ({name}_Responses);")
            continue
        rpcs.append(f"rpc {name}({name}_Parameters) returns ({FRAMEWORK}.CommandConfirmation);")
        rpcs.append(f"rpc {name}_Info({uuid}) returns (stream {FRAMEWORK}.ExecutionInfo);")
        intermediate = elements(command, "IntermediateResponse")
        if intermediate:
            messages.append(message(f"{name}_IntermediateResponses", intermediate))
            rpcs.append(f"rpc {name}_Intermediate({uuid}) returns "
                        f"(stream {name}_IntermediateResponses);")
        rpcs.append(f"rpc {name}_Result({uuid}) returns ({name}_Responses);")
    for prop in feature.properties:
        name = identifier(prop)
        verb, stream = ("Subscribe", "stream ") if observable(prop) else ("Get", "")
        messages.append(message(f"{verb}_{name}_Parameters", []))
        messages.append(message(f"{verb}_{name}_Responses", [(name, child(prop, "DataType"))]))
        rpcs.append(f"rpc {verb}_{name}({verb}_{name}_Parameters) returns "
                    f"({stream}{verb}_{name}_Responses);")
    for item in feature.metadata:
        name = identifier(item)
        messages.append(message(f"Metadata_{name}", [(name, child(item, "DataType"))]))
        call = f"Get_FCPAffectedByMetadata_{name}"
        messages.append(message(f"{call}_Parameters", []))
        messages.append(f"message {call}_Responses {{ repeated {FRAMEWORK}.String AffectedCalls = 1; }}")
        rpcs.append(f"rpc {call}({call}_Parameters) returns ({call}_Responses);")
    return "\n".join([
        'syntax = "proto3";', 'import "SiLAFramework.proto";', f"package {feature.package};",
        f"service {feature.identifier} {{", *rpcs, "}", *messages, ""])
