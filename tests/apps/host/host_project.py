"""The test project of these tests: a window with two sign-in buttons over
the program assembled from host-events.basm, and two REST clients whose
settings point at the provider's port; made with tools/make-project."""

import json
import os
import subprocess

MAKE_PROJECT = os.environ["MAKE_PROJECT"]
PROGRAM = os.environ["HOST_PROGRAM"]


def button(object_id, name, title, y):
    return {"id": object_id, "name": name, "type": "UI_CONTROL",
            "properties": {"CLASS": "PAVOButton", "title": title, "GMT_RECT": "{{40, %d}, {295, 44}}" % y}}


def client(object_id, name, auth_type, settings_key, settings, request):
    return {"id": object_id, "name": name, "type": "GENERIC_OBJECT", "parent": "globals",
            "properties": {"CLASS": "PAVOHTTPClient", "host": "127.0.0.1:%d" % settings["port"],
                           "authType": auth_type, settings_key: settings["auth"]},
            "children": [dict(request, type="GENERIC_CHILD")]}


def make(folder, port):
    """Writes the package into `folder`; answers its path."""
    base = "http://127.0.0.1:%d" % port
    oauth2 = {"port": port, "auth": {
        "clientIDSimulator": "", "clientID": "client-id", "clientSecret": "client-secret",
        "redirectUri": "pavotest://oauth2", "authorizationUrl": base + "/oauth2/authorize",
        "accessTokenUrl": base + "/oauth2/token", "scope": "read"}}
    oauth1 = {"port": port, "auth": {
        "consumerKey": "consumer-key", "consumerSecret": "consumer-secret",
        "callbackUrl": "pavotest-one://oauth1", "requestTokenUrl": base + "/oauth1/request_token",
        "authorizationUrl": base + "/oauth1/authorize", "accessTokenUrl": base + "/oauth1/access_token"}}
    description = {
        "name": "HostEvents",
        "vmcode": PROGRAM,
        "objects": [
            {"id": 100, "name": "MainWindow", "type": "LOGICAL_WINDOW", "parent": "navigation",
             "children": [{"id": 110, "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"},
                           "children": [button(101, "SignIn2", "OAuth 2", 100),
                                        button(102, "SignIn1", "OAuth 1", 180)]}]},
            client(200, "OAuth2Api", 4, "OAuth2Auth", oauth2,
                   {"id": 201, "name": "OAuth2Resource",
                    "properties": {"CLASS": "PAVOHTTPConnection", "path": "/oauth2/resource",
                                   "responseSerializerType": 2, "timeoutInterval": 10}}),
            # A PUT with a form body: oauthlib checks that the body is in the signature.
            client(300, "OAuth1Api", 3, "OAuth1Auth", oauth1,
                   {"id": 301, "name": "OAuth1Resource",
                    "properties": {"CLASS": "PAVOHTTPConnection", "path": "/oauth1/resource?q=1",
                                   "method": 3, "bodyMode": 2, "bodyParameters": {"k": "v w", "n": "+1"},
                                   "responseSerializerType": 2, "timeoutInterval": 10}}),
        ]}
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "host-events.json")
    with open(path, "w") as f:
        json.dump(description, f)
    package = os.path.join(folder, "host-events.pavoproject")
    subprocess.run(["/usr/bin/python3", MAKE_PROJECT, path, "-o", package, "--force"], check=True,
                   capture_output=True, timeout=120)
    return package
