"""Compiling .proto texts at test time (grpc_tools.protoc into a descriptor set), calling a server
with message classes of a private descriptor pool, and the wire-relevant outline of a descriptor
set for comparing two sets of protos."""

import os
import tempfile

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
from grpc_tools import protoc


def compile_folder(folder, names):
    """The FileDescriptorSet of the .proto files `names` in `folder`, imports included. Writes
    nothing into `folder`, which may be the source tree."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "descriptors.pb")
        status = protoc.main(["grpc_tools.protoc", f"-I{folder}", f"--descriptor_set_out={out}",
                              "--include_imports", *names])
        assert status == 0, f"protoc failed on {names} in {folder}"
        descriptors = descriptor_pb2.FileDescriptorSet()
        with open(out, "rb") as data:
            descriptors.ParseFromString(data.read())
    return descriptors


def compile_texts(folder, texts):
    """Writes {file name: .proto text} into `folder` and compiles them."""
    os.makedirs(folder, exist_ok=True)
    for name, text in texts.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as proto:
            proto.write(text)
    return compile_folder(folder, sorted(texts))


class Messages:
    """Message classes of a descriptor set, in a pool of their own (apart from any other protos
    the test process has loaded under the same names)."""

    def __init__(self, descriptors):
        self.pool = descriptor_pool.DescriptorPool()
        for file in descriptors.file:
            self.pool.Add(file)
        self.factory = message_factory.MessageFactory(self.pool)

    def __getitem__(self, full_name):
        return self.factory.GetPrototype(self.pool.FindMessageTypeByName(full_name))

    def method(self, path):
        """(request class, response class, server streams) of the method `/pkg.Service/rpc`."""
        service, rpc = path[1:].split("/")
        method = self.pool.FindServiceByName(service).FindMethodByName(rpc)
        return (self[method.input_type.full_name], self[method.output_type.full_name],
                method.server_streaming)

    def call(self, channel, path, request=None, timeout=30, metadata=None):
        """Calls `path` with `request` (an empty one when None): the response, or for a
        streaming method the response iterator."""
        request_class, response_class, streams = self.method(path)
        make = channel.unary_stream if streams else channel.unary_unary
        stub = make(path, request_serializer=lambda m: m.SerializeToString(),
                    response_deserializer=response_class.FromString)
        return stub(request if request is not None else request_class(), timeout=timeout,
                    metadata=metadata)


def outline(descriptors):
    """What of a descriptor set is wire format, by package: messages (fields with number, label,
    type and type name; nested messages; enums; oneofs) and services (methods with their types
    and streaming). Comments, options, file names and order of declaration are left out."""

    def message_outline(message):
        return {
            "fields": {f.name: (f.number, f.label, f.type, f.type_name,
                                f.oneof_index if f.HasField("oneof_index") else None)
                       for f in message.field},
            "nested": {m.name: message_outline(m) for m in message.nested_type},
            "enums": {e.name: {v.name: v.number for v in e.value} for e in message.enum_type},
            "oneofs": [o.name for o in message.oneof_decl],
        }

    packages = {}
    for file in descriptors.file:
        package = packages.setdefault(file.package, {"messages": {}, "services": {}})
        package["messages"].update({m.name: message_outline(m) for m in file.message_type})
        package["services"].update({
            s.name: {m.name: (m.input_type, m.output_type, m.client_streaming, m.server_streaming)
                     for m in s.method}
            for s in file.service})
    return packages
