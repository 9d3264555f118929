-- wrk request for the echo benchmark: the same keep-alive POST again and again.
--   wrk ... -s bench/echo.lua https://127.0.0.1:PORT/ -- FORM_BODY
-- FORM_BODY is "Parameter=<request>" as a page sends it. The Host header names
-- localhost, as the service expects from a page, while wrk connects to 127.0.0.1.
function init(args)
   if #args < 1 then
      error("usage: wrk ... -s echo.lua URL -- FORM_BODY")
   end
   wrk.method = "POST"
   wrk.body = args[1]
   wrk.headers["Host"] = "localhost:" .. wrk.port
   wrk.headers["Origin"] = "https://localhost"
   wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
   wrk.headers["Connection"] = "keep-alive"
end
