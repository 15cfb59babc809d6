CREATE TABLE language (lang_id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE string (string_id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE Localization (string_id INTEGER, lang_id INTEGER, Translation TEXT);
INSERT INTO language VALUES (1, 'English');
