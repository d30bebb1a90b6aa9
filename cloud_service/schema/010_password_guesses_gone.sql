-- Sign-in counts are kept in each instance's memory: the table earlier versions kept password
-- guesses in is no longer read or written.
DROP TABLE IF EXISTS password_guesses;
