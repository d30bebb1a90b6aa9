#!/usr/bin/env python3
# A stand-in for the browser the program's sign-in opens (installed as xdg-open): it does what
# the service's own sign-in page does. It loads the page, posts the e-mail and password from
# the environment with the program's challenge to the page's sign-in route and hands the
# one-time code it gives to the program's loopback listener as a plain-text request of the
# service's origin, in a child that outlives the opener (the program waits for the opener
# before it answers its listener).
import http.client, json, os, ssl, sys, urllib.parse, urllib.request
url = sys.argv[1]
if os.fork() != 0:
    sys.exit(0)
ctx = ssl.create_default_context(cafile=os.environ['PYLONAR_TEST_CA'])
# The program gives the browser its listener's address, which sends it on to the service's page.
opened = urllib.request.urlopen(url, context=ctx)
page = opened.read().decode()
url = opened.geturl()
query = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)
assert 'identity/signin' in page or 'signin.js' in page
base = url.split('/signin?')[0]
origin = '/'.join(base.split('/')[:3])
ask = urllib.request.Request(base + '/identity/signin', method='POST', headers={'Content-Type': 'application/json'},
                             data=json.dumps({'email': os.environ['PYLONAR_TEST_EMAIL'], 'password': os.environ['PYLONAR_TEST_PASSWORD'],
                                              'challenge': query['challenge'][0], 'state': query['state'][0], 'port': query['port'][0]}).encode())
answer = json.load(urllib.request.urlopen(ask, context=ctx))
c = http.client.HTTPConnection('127.0.0.1', int(query['port'][0]), timeout=60)
c.request('POST', '/done/' + query['state'][0], json.dumps({'code': answer['code']}), {'Content-Type': 'text/plain;charset=UTF-8', 'Origin': origin})
c.getresponse().read()
