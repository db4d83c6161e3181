// org.silastandard/core/SiLAService/v1: identity, name, features and their definitions.
#include "SiLAService.grpc.pb.h"
#include "sila/call_guard.hpp"
#include "sila/client_text.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace silaservice = sila2::org::silastandard::core::silaservice::v1;
using grpc::ServerContext;
using grpc::Status;

// Answers who the server is and what it offers: its name, type, UUID, description, version and
// vendor URL, the identifiers of its features and their definitions. Name and UUID are read from
// ServerState, where SetServerName can replace the name while the server runs; the rest is handed
// over at construction and stays fixed. A client can take an identifier from the feature list and
// ask for its definition, as both calls use the same list. Every handler works inside serve(), and
// a refused request leaves the body as a SilaException.
class SilaService final : public silaservice::SiLAService::Service {
 public:
  // The facts, the feature list and the callback are taken by value and moved in, so the service
  // owns them; the gate and the state are only referred to and must outlive it.
  SilaService(const CallGate& gate, ServerState& state, ServerFacts facts,
              std::vector<ServedFeature> served, std::function<void(const std::string&)> renamed)
      : gate_(gate),
        state_(state),
        facts_(std::move(facts)),
        served_(std::move(served)),
        renamed_(std::move(renamed)) {}

  Status GetFeatureDefinition(ServerContext* context,
                              const silaservice::GetFeatureDefinition_Parameters* in,
                              silaservice::GetFeatureDefinition_Responses* out) override {
    return serve(gate_, *context, {}, "GetFeatureDefinition", [&] {
      const std::string& identifier = in->featureidentifier().value();
      // Malformed or missing text ends here as a ValidationError, while a well-formed identifier
      // that is not served goes on to UnimplementedFeature below, so a client can tell a bad
      // request from a feature this server lacks. Reading the field before the presence test is
      // harmless: protobuf gives an empty string when it is absent.
      if (!in->has_featureidentifier() || !is_feature_identifier(identifier)) {
        throw SilaException(ValidationError{
            .parameter = parameter_identifier(sila_service_feature, "GetFeatureDefinition",
                                              "FeatureIdentifier"),
            .message = quoted_prefix(identifier) + " is not a fully qualified feature identifier "
                                                   "(originator/category/Feature/vN)."});
      }
      const auto definition = find_definition(served_, identifier);
      if (!definition) {
        throw SilaException(DefinedExecutionError{
            .identifier = defined_error_identifier(sila_service_feature, "UnimplementedFeature"),
            .message = "This server does not implement " + quoted_prefix(identifier) + "."});
      }
      out->mutable_featuredefinition()->set_value(std::string(*definition));
    });
  }

  Status SetServerName(ServerContext* context, const silaservice::SetServerName_Parameters* in,
                       silaservice::SetServerName_Responses*) override {
    return serve(gate_, *context, {}, "SetServerName", [&] {
      const std::string& name = in->servername().value();
      // A missing field gets its own message; otherwise server_name_fault judges the text, and an
      // empty optional means that the name is accepted.
      const auto fault = in->has_servername()
                             ? server_name_fault(name)
                             : std::optional<std::string>("A server name must be given.");
      if (fault) {
        throw SilaException(ValidationError{
            .parameter = parameter_identifier(sila_service_feature, "SetServerName", "ServerName"),
            .message = *fault});
      }
      // Stored before the callback is told: if storing throws, nobody hears of a name that is not
      // in force, and a callback that reads the state after a successful change finds the new
      // name.
      state_.set_name(name);
      // Runs on the thread of this call, before the client gets its answer. renamed_ must hold a
      // function, since calling an empty std::function throws.
      renamed_(name);
    });
  }

  Status Get_ServerName(ServerContext* context, const silaservice::Get_ServerName_Parameters*,
                        silaservice::Get_ServerName_Responses* out) override {
    // Asks the state at each call, so a rename shows in the next reading.
    return serve(gate_, *context, {}, "Get_ServerName",
                 [&] { out->mutable_servername()->set_value(state_.name()); });
  }
  Status Get_ServerType(ServerContext* context, const silaservice::Get_ServerType_Parameters*,
                        silaservice::Get_ServerType_Responses* out) override {
    return serve(gate_, *context, {}, "Get_ServerType",
                 [&] { out->mutable_servertype()->set_value(facts_.type); });
  }
  Status Get_ServerUUID(ServerContext* context, const silaservice::Get_ServerUUID_Parameters*,
                        silaservice::Get_ServerUUID_Responses* out) override {
    return serve(gate_, *context, {}, "Get_ServerUUID",
                 [&] { out->mutable_serveruuid()->set_value(state_.uuid()); });
  }
  Status Get_ServerDescription(ServerContext* context,
                               const silaservice::Get_ServerDescription_Parameters*,
                               silaservice::Get_ServerDescription_Responses* out) override {
    return serve(gate_, *context, {}, "Get_ServerDescription",
                 [&] { out->mutable_serverdescription()->set_value(facts_.description); });
  }
  Status Get_ServerVersion(ServerContext* context, const silaservice::Get_ServerVersion_Parameters*,
                           silaservice::Get_ServerVersion_Responses* out) override {
    return serve(gate_, *context, {}, "Get_ServerVersion",
                 [&] { out->mutable_serverversion()->set_value(facts_.version); });
  }
  Status Get_ServerVendorURL(ServerContext* context,
                             const silaservice::Get_ServerVendorURL_Parameters*,
                             silaservice::Get_ServerVendorURL_Responses* out) override {
    return serve(gate_, *context, {}, "Get_ServerVendorURL",
                 [&] { out->mutable_servervendorurl()->set_value(facts_.vendor_url); });
  }
  Status Get_ImplementedFeatures(ServerContext* context,
                                 const silaservice::Get_ImplementedFeatures_Parameters*,
                                 silaservice::Get_ImplementedFeatures_Responses* out) override {
    return serve(gate_, *context, {}, "Get_ImplementedFeatures", [&] {
      // Keeps the order in which the features were handed over; with none, the response is an
      // empty list.
      for (const auto& feature : served_) {
        out->add_implementedfeatures()->set_value(std::string(feature.identifier));
      }
    });
  }

 private:
  const CallGate& gate_;
  ServerState& state_;
  // Constant from construction on, like the feature list, so simultaneous calls can read both
  // without a lock.
  const ServerFacts facts_;
  const std::vector<ServedFeature> served_;
  const std::function<void(const std::string&)> renamed_;
};

}  // namespace

std::unique_ptr<grpc::Service> make_sila_service(const CallGate& gate, ServerState& state,
                                                 ServerFacts facts,
                                                 std::vector<ServedFeature> served,
                                                 std::function<void(const std::string&)> renamed) {
  return std::make_unique<SilaService>(gate, state, std::move(facts), std::move(served),
                                       std::move(renamed));
}

}  // namespace zelvo::sila
