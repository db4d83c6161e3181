"""The SiLA calls a scheduler makes, for the tests and scripts that drive servers while they
look at something else (the lab view's page): `stubs` from sila_server_process.compile_stubs,
`client` a sila_server_process.Client. Each call waits `timeout` seconds at most."""


def shake(stubs, client, speed=500, acceleration=2, duration=30, timeout=30):
    """Starts a Shake (rpm, s of ramp, s; duration 0: untimed) and returns its command
    execution UUID."""
    return client.shaking.Shake(stubs.shaking.Shake_Parameters(
        Speed=stubs.framework.Integer(value=speed),
        Acceleration=stubs.framework.Integer(value=acceleration),
        Duration=stubs.framework.Integer(value=duration)), timeout=timeout).commandExecutionUUID


def shake_result(stubs, client, execution, timeout=60):
    """Follows the Shake's Info stream to its end; returns its RunEnd ("Finished", ...)."""
    for _ in client.shaking.Shake_Info(execution, timeout=timeout):
        pass
    return client.shaking.Shake_Result(execution, timeout=timeout).RunEnd.value


def control_temperature(stubs, client, celsius, timeout=30):
    """Starts temperature control at `celsius`; returns its command execution UUID."""
    return client.temperature.ControlTemperature(stubs.temperature.ControlTemperature_Parameters(
        TargetTemperature=stubs.framework.Real(value=celsius + 273.15)),
        timeout=timeout).commandExecutionUUID


def lock_server(stubs, client, identifier, seconds=600, timeout=30):
    """Locks the server for `identifier` until it is unlocked or `seconds` pass without calls."""
    client.lock.LockServer(stubs.lock.LockServer_Parameters(
        LockIdentifier=stubs.framework.String(value=identifier),
        Timeout=stubs.framework.Integer(value=seconds)), timeout=timeout)


def unlock_server(stubs, client, identifier, timeout=30):
    client.lock.UnlockServer(stubs.lock.UnlockServer_Parameters(
        LockIdentifier=stubs.framework.String(value=identifier)), timeout=timeout)
