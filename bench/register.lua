-- wrk script: every request posts the sign-up form with a user name that no other request
-- of the run uses ("bench-<thread>-<counter>"), so every reply should be a registration.
-- done() prints one line that bench/register_bench.sh reads:
--   RESULT <registrations/s> <p99 latency ms> <requests> <replies that were not a success>

local boundary = "----ruelle-bench-5d41"
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end

function init(args)
  counter = 0
  failures = 0
end

local function part(name, value)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name .. "\"\r\n\r\n" .. value .. "\r\n"
end

function request()
  counter = counter + 1
  local name = string.format("bench-%d-%d", id, counter)
  local body = part("username", name) .. part("useremail", name .. "@exemple.fr")
    .. part("userpwd", "mot de passe " .. name) .. part("firstname", "Prénom")
    .. part("lastname", "Nom") .. part("birthdate", "2000-01-01") .. "--" .. boundary .. "--\r\n"
  return wrk.format("POST", "/htbin/register.py",
                    {["Content-Type"] = "multipart/form-data; boundary=" .. boundary}, body)
end

function response(status, headers, body)
  if status ~= 200 or string.sub(body, 1, 14) ~= "L'utilisateur " then
    failures = failures + 1
  end
end

function done(summary, latency, requests)
  local failed = 0
  for _, thread in ipairs(threads) do failed = failed + thread:get("failures") end
  local seconds = summary.duration / 1e6
  print(string.format("RESULT %.1f %.2f %d %d", summary.requests / seconds,
                      latency:percentile(99.0) / 1000, summary.requests, failed))
end
